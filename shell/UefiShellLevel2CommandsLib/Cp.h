// The file copier of cp, which mv also uses to move between file systems.
#pragma once

#include "Protocol/Shell.h"
#include "Uefi/ShellStatus.h"
#include "shell/lib/ShellPrint.h"

// The overwrite answer one command shares between all its copies: *Answer is NULL until the
// first question, then a pool PROMPT_ANSWER holding AnswerAll or AnswerCancel (AnswerYes and
// AnswerNo apply to one file and are not kept). The command frees it when it ends.
using COPY_ANSWER = PROMPT_ANSWER *;

// Copies the file or directory (with everything below it) Source to Target. An existing target
// is asked about unless Quiet (or kept in *Answer; Answer may be NULL), and is replaced only once
// its new copy is whole: a failed copy leaves it as it was and no partial file behind.
// CommandName ("cp" or "mv") is the first argument of every message.
[[nodiscard]] SHELL_STATUS CopySingleFile(const CHAR16 *Source, const CHAR16 *Target,
                                          COPY_ANSWER *Answer, BOOLEAN Quiet,
                                          const CHAR16 *CommandName);

// Copies every entry of List (but "." and "..") to Destination, printing the progress lines
// unless Quiet. Answer NULL marks the top level of a command, which owns the answer and prints
// the closing "- [ok]".
[[nodiscard]] SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination,
                                        BOOLEAN Quiet, BOOLEAN Recursive, COPY_ANSWER *Answer);

// The open directories that hold the sources and the targets of one copy pass (either may be
// NULL): names in them are opened from there, not walked to from the volume's root.
struct COPY_DIRECTORIES {
  SHELL_FILE_HANDLE Source;
  SHELL_FILE_HANDLE Target;
  BOOLEAN TargetIsNew;  // made by this copy: no name in it is taken yet
};
[[nodiscard]] SHELL_STATUS CopySingleFileIn(const CHAR16 *Source, const CHAR16 *Target,
                                            COPY_ANSWER *Answer, BOOLEAN Quiet,
                                            const CHAR16 *CommandName,
                                            const COPY_DIRECTORIES *Directories);
[[nodiscard]] SHELL_STATUS CopyFileListIn(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination,
                                          BOOLEAN Quiet, BOOLEAN Recursive, COPY_ANSWER *Answer,
                                          const COPY_DIRECTORIES *Directories);

// Resolves a Destination that may be a pattern, then copies List there.
[[nodiscard]] SHELL_STATUS CopyToDestination(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination,
                                             BOOLEAN Quiet, BOOLEAN Recursive);
