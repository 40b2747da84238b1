// getmtc: prints the next monotonic count.
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Takes one count from the firmware's monotonic counter and prints it, after refusing any extra
// word.
constexpr OPTION_TABLE_ENTRY kGetmtcOptions[] = {{nullptr, OptionEnd}};

SHELL_STATUS PrintCount(const PARSED_OPTION_LIST *Package) {
  // Checked before the firmware call, because each successful call advances the counter.
  if (ShellOptionPositional(Package, 1) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"getmtc");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Count = 0;
  EFI_STATUS Status = gBS->GetNextMonotonicCount(&Count);
  // Kept apart so that the caller sees a security violation as such; other errors become
  // SHELL_DEVICE_ERROR. Neither prints a message here.
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR(Status)) {
    return SHELL_DEVICE_ERROR;
  }
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GETMTC_OUTPUT, gShellLevel3HiiHandle, Count);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdGetmtc(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun(u"getmtc", kGetmtcOptions, FALSE, PrintCount);
}
