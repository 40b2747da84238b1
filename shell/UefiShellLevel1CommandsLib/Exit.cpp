// exit: leaves the shell, or with /b inside a script only that script, with an exit code.
#include "UefiShellLevel1CommandsLibStrings.h"
#include "shell/UefiShellLevel1CommandsLib/Level1Command.h"
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"

namespace {

constexpr OPTION_TABLE_ENTRY kExitOptions[] = {{u"/b", OptionFlag}, {nullptr, OptionEnd}};

}  // namespace

SHELL_STATUS EFIAPI CmdExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!Level1Bind()) {
    return SHELL_UNSUPPORTED;
  }
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level1ParseWords(u"exit", kExitOptions, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINT64 Code = 0;
  const CHAR16 *Word = ShellOptionPositional(Package, 1);
  if (Word != nullptr && EFI_ERROR(ShellTextToUint64(Word, &Code, FALSE, FALSE))) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel1HiiHandle, u"exit",
                              Word);
    ShellOptionListFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // "/b" means nothing at the prompt: there is no script to leave, so the shell ends.
  BOOLEAN ScriptOnly = Level1InScript() && ShellOptionIsPresent(Package, u"/b");
  ShellOptionListFree(Package);
  ShellCommandRequestExit(ScriptOnly, Code);
  return SHELL_SUCCESS;
}
