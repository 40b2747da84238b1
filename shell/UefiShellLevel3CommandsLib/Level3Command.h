// What every level-3 handler does first: bind the shell library and the collation protocol,
// then parse its words, reporting a word that is no option of its table.
#pragma once

#include "Uefi/ShellStatus.h"
#include "shell/lib/ShellOptionParse.h"

// SHELL_SUCCESS with *Package set (the caller frees it with ShellOptionListFree); otherwise
// the failure was reported and *Package is NULL.
[[nodiscard]] SHELL_STATUS Level3CommandStart(const CHAR16 *CommandName,
                                              const OPTION_TABLE_ENTRY *Options,
                                              BOOLEAN AlwaysAllowNumbers,
                                              PARSED_OPTION_LIST **Package);
