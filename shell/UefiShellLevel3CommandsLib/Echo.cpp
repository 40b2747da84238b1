// echo: prints its words, or switches the echoing of script lines.
#include "UefiShellLevel3CommandsLibStrings.h"
#include "shell/UefiShellLevel3CommandsLib/Level3Command.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellPrint.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr OPTION_TABLE_ENTRY kEchoOptions[] = {
    {u"-on", OptionFlag}, {u"-off", OptionFlag}, {nullptr, OptionEnd}};

SHELL_STATUS Echo(const PARSED_OPTION_LIST *Package) {
  if (ShellOptionIsPresent(Package, u"-on")) {
    ShellCommandSetEchoState(TRUE);
  } else if (ShellOptionIsPresent(Package, u"-off")) {
    ShellCommandSetEchoState(FALSE);
  } else if (ShellOptionPositional(Package, 1) != nullptr) {
    CHAR16 *Line = nullptr;
    UINTN Size = 0;
    BOOLEAN Joined = TRUE;
    for (UINTN Position = 1; Joined && ShellOptionPositional(Package, Position) != nullptr;
         Position++) {
      Joined = (Position == 1 || StrAppendGrow(&Line, &Size, u" ", 0) != nullptr) &&
               StrAppendGrow(&Line, &Size, ShellOptionPositional(Package, Position), 0) != nullptr;
    }
    // Written as they are: colour codes typed in the words print as text, and a long line is
    // not cut at the print routine's buffer.
    if (Joined && !EFI_ERROR(ShellWriteStdOut(Line == nullptr ? u"" : Line))) {
      (VOID) ShellWriteStdOut(u"\r\n");
    }
    if (Line != nullptr) {
      FreePool(Line);
    }
  } else {
    (VOID)
        ShellPrintStringId(-1, -1, nullptr, ShellCommandGetEchoState() ? STR_ECHO_ON : STR_ECHO_OFF,
                           gShellLevel3HiiHandle);
  }
  // Always a success: the shell does not keep echo's result anyway.
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdEcho(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Numbers are words here, so "echo -5" prints -5.
  return Level3CommandRun(u"echo", kEchoOptions, TRUE, Echo);
}
