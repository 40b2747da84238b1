// The start and the word-count checks every debug1 handler shares.
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"

#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/lib/ShellCommandStart.h"

// Gives the handlers one way to parse their words and one way to count them, with messages from
// the debug1 string package. Debug1CommandStart has to succeed first, since it produces the
// package that Debug1CheckWordCount reads.
const OPTION_TABLE_ENTRY gDebug1NoOptions[] = {{nullptr, OptionEnd}};

SHELL_STATUS Debug1CommandStart(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                                BOOLEAN LocateCollation, PARSED_OPTION_LIST **Package) {
  return ShellCommandStart(CommandName, Options, LocateCollation, FALSE, gShellDebug1HiiHandle,
                           STR_GEN_PROBLEM, Package);
}

SHELL_STATUS Debug1CheckWordCount(const PARSED_OPTION_LIST *Package, const CHAR16 *CommandName,
                                  UINTN Fewest, UINTN Most) {
  // The command word itself is counted by the parser.
  UINTN Words = ShellOptionPositionalCount(Package);
  // A count of 0 is kept at 0, because subtracting 1 from an unsigned zero would wrap to a huge
  // number and be reported as too many words.
  Words = Words == 0 ? 0 : Words - 1;
  if (Words > Most) {
    Debug1Say(STR_GEN_TOO_MANY, CommandName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Words < Fewest) {
    Debug1Say(STR_GEN_TOO_FEW, CommandName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
