// What every level-3 handler shares: binding the shell library and the collation protocol,
// parsing its words with the report of a word that is no option of its table, and the walk
// over the files its words name.
#pragma once

#include "Protocol/Shell.h"
#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "shell/lib/ShellOptionParse.h"

using LEVEL3_COMMAND_WORK = SHELL_STATUS (*)(const PARSED_OPTION_LIST *Package);

// Binds, parses, runs Work over the parsed words and frees them. A failure to start is
// reported and returned without running Work.
[[nodiscard]] SHELL_STATUS Level3CommandRun(const CHAR16 *CommandName,
                                            const OPTION_TABLE_ENTRY *Options,
                                            BOOLEAN AlwaysAllowNumbers, LEVEL3_COMMAND_WORK Work);

// What is done to one file: SHELL_SUCCESS, or the status the command ends with (the latest
// failure wins). *Aborted is set by a break seen while it works.
using LEVEL3_FILE_ACTION = SHELL_STATUS (*)(EFI_SHELL_FILE_INFO *Entry, VOID *Context,
                                            BOOLEAN *Aborted);

// For each positional word in order while the command is still succeeding: opens its matches
// with OpenMode (no match at all: OpenFailure with the command and the word, SHELL_NOT_FOUND,
// and no further words), says "File not found" for an empty list, and runs Action on each
// entry until a break. *Aborted tells whether a break ended it.
[[nodiscard]] SHELL_STATUS Level3ForEachFile(const PARSED_OPTION_LIST *Package,
                                             const CHAR16 *CommandName, UINT64 OpenMode,
                                             EFI_STRING_ID OpenFailure, LEVEL3_FILE_ACTION Action,
                                             VOID *Context, BOOLEAN *Aborted);

// A break is noticed once (asking clears it) and then stays seen.
BOOLEAN Level3BreakSeen(BOOLEAN *Aborted);
