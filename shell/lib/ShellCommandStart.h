// The start a command handler shares with the others of its library.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "shell/lib/ShellOptionParse.h"

// Binds the shell library (and the collation protocol when asked), then parses the command's
// words. SHELL_SUCCESS with *Package set (freed with ShellOptionListFree); otherwise *Package is
// NULL and a bad word was reported with the library's ProblemString (command name, word).
// AllowNumbers takes words such as -480 as values.
[[nodiscard]] SHELL_STATUS ShellCommandStart(const CHAR16 *CommandName,
                                             const OPTION_TABLE_ENTRY *Options,
                                             BOOLEAN LocateCollation, BOOLEAN AllowNumbers,
                                             EFI_HII_HANDLE HiiHandle, EFI_STRING_ID ProblemString,
                                             PARSED_OPTION_LIST **Package);
