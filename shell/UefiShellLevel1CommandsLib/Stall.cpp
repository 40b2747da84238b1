// stall: waits a number of microseconds, in slices between which a break request ends it.
#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/UefiShellLevel1CommandsLib/Level1Command.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Waits for the time given as the one argument, cutting it into short firmware stalls so that a
// break is noticed between them. CmdStall parses the words and owns the package; Stall checks the
// arguments, does the waiting and may return from anywhere, because the package is freed after it.
constexpr OPTION_TABLE_ENTRY kNoOptions[] = {{nullptr, OptionEnd}};

// How long Ctrl-C may wait to be seen.
constexpr UINT64 kSliceMicroseconds = 10000;

SHELL_STATUS Stall(const PARSED_OPTION_LIST *Package) {
  if (ShellOptionPositional(Package, 2) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel1HiiHandle, u"stall");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Word = ShellOptionPositional(Package, 1);
  if (Word == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"stall");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Microseconds = 0;
  if (EFI_ERROR(ShellTextToUint64(Word, &Microseconds, FALSE, FALSE))) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel1HiiHandle, u"stall",
                              Word);
    return SHELL_INVALID_PARAMETER;
  }
  // 25000 is waited as 10000, 10000 and 5000, with a break check before each slice. 0 skips the
  // loop and succeeds without a stall.
  while (Microseconds > 0) {
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
    UINT64 Slice = Microseconds < kSliceMicroseconds ? Microseconds : kSliceMicroseconds;
    // The slice is at most 10000, so narrowing it to UINTN loses nothing even where UINTN has 32
    // bits.
    if (EFI_ERROR(gBS->Stall(static_cast<UINTN>(Slice)))) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_STALL_FAILED, gShellLevel1HiiHandle, u"stall");
      return SHELL_DEVICE_ERROR;
    }
    Microseconds -= Slice;
  }
  // The loop does not look again after its last slice, so a break during that slice is picked up
  // here.
  return ShellBreakRequested() ? SHELL_ABORTED : SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdStall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level1ParseWords(u"stall", kNoOptions, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Result = Stall(Package);
  ShellOptionListFree(Package);
  return Result;
}
