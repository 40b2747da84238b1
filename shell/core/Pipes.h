// Pipes: a line cut at its unquoted, unescaped '|', each stage's output collected in a memory
// file that the next stage reads.
#pragma once

#include "Protocol/Shell.h"
#include "support/base/list/List.h"

// One running pipe stage, on ShellInfoObject.SplitList, newest first.
struct SPLIT_LIST {
  LIST_LINK Link;
  SHELL_FILE_HANDLE SplitStdOut;
  SHELL_FILE_HANDLE SplitStdIn;
};

// The innermost running stage, or NULL.
SPLIT_LIST *ShellCurrentSplit();

BOOLEAN ShellHasPipe(const CHAR16 *Line);
// Every stage must start with a command, a script, an application or a mapping; otherwise
// "not recognized", "lasterror" 0xE and EFI_NOT_FOUND, before anything runs.
[[nodiscard]] EFI_STATUS ShellVerifyPipeline(const CHAR16 *Line);
// StdOut must be NULL; the line must hold a pipe.
[[nodiscard]] EFI_STATUS ShellRunPipeline(const CHAR16 *Line, SHELL_FILE_HANDLE StdIn,
                                          SHELL_FILE_HANDLE StdOut);
