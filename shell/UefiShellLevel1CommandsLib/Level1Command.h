// What the level-1 handlers share: binding to the running shell, the script test, and the parse
// of goto, exit and stall against their option tables.
#pragma once

#include "Uefi/ShellStatus.h"
#include "shell/lib/ShellOptionParse.h"

// Binds the shell library to this invocation's parameters and locates the collation protocol;
// either failing is a programming error (asserted), and FALSE.
[[nodiscard]] BOOLEAN Level1Bind();
// TRUE while a script runs; bound first.
BOOLEAN Level1InScript();

// Parses the words against Options (numbers are options); an unknown option is reported with
// the command's name. SHELL_SUCCESS with *Package set for ShellOptionListFree.
[[nodiscard]] SHELL_STATUS Level1ParseWords(const CHAR16 *CommandName,
                                            const OPTION_TABLE_ENTRY *Options,
                                            PARSED_OPTION_LIST **Package);

// "No matching Wanted for Statement statement found", with the current script line's number.
VOID Level1ReportNoMatch(const CHAR16 *Wanted, const CHAR16 *Statement);
