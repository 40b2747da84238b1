// shift: the running script's parameters move down by one, so %0 becomes the former %1.
#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/UefiShellLevel1CommandsLib/Level1Command.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"

// Drops the first of the current script's parameters and moves the others down one slot. It
// refuses to run outside a script or when at most one parameter is left, so the count cannot reach
// 0 here. The array itself is not reallocated.
SHELL_STATUS EFIAPI CmdShift(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  if (!Level1InScript()) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_SCRIPT, gShellLevel1HiiHandle, u"shift");
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  ASSERT(Script != nullptr);
  if (Script == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argc <= 1 || Script->Argv == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel1HiiHandle, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argv[0] != nullptr) {
    FreePool(Script->Argv[0]);
  }
  for (UINTN Index = 0; Index + 1 < Script->Argc; Index++) {
    Script->Argv[Index] = Script->Argv[Index + 1];
  }
  // The last string now belongs to the slot before it, and a second pointer to it could get it
  // freed twice. Argc 3 with {s, a, b} ends as {a, b, null} with Argc 2.
  Script->Argv[Script->Argc - 1] = nullptr;
  Script->Argc--;
  return SHELL_SUCCESS;
}
