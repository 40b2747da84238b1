// What both network1 handlers share: the start (shell library and the parse, with the report of
// an unknown option) and the library's messages.
#pragma once

#include "UefiShellNetwork1CommandsLibStrings.h"
#include "shell/UefiShellNetwork1CommandsLib/UefiShellNetwork1CommandsLib.h"
#include "shell/lib/ShellOptionParse.h"
#include "shell/lib/ShellPrint.h"

// Binds the shell library and parses with numbers always allowed. An unknown option prints
// "Invalid argument" with the word; every failure gives a result other than SHELL_SUCCESS and
// no list.
[[nodiscard]] SHELL_STATUS Network1Start(const CHAR16 *CommandName,
                                         const OPTION_TABLE_ENTRY *Options,
                                         PARSED_OPTION_LIST **Package);

// A message of the library's package at the cursor.
template <typename... ARGS>
VOID Network1Say(EFI_STRING_ID Id, ARGS... Arguments) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellNetwork1HiiHandle, Arguments...);
}
