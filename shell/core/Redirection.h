// Redirection of a command line's standard streams to files and shell variables, and its undo.
#pragma once

#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"

// What the set-up swapped, so that the undo can put it back.
struct SHELL_REDIRECTION {
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErrOut;
  EFI_HANDLE StandardErrorHandle;
};

// Finds the redirection tokens of Line (cutting Line at the first one), opens their targets and
// swaps them into Parameters and the system table. On failure everything is already put back
// and the error reported ("Redundant redirection specified." for a repeated token, "Unable to
// redirect file." for the rest); the undo may still be called and then does nothing.
[[nodiscard]] EFI_STATUS ShellRedirectionSetUp(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                               CHAR16 *Line, SHELL_REDIRECTION *Saved);
VOID ShellRedirectionUndo(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                          const SHELL_REDIRECTION *Saved);

// The name at Text: a quoted name up to its closing quote, else up to the next blank; the end is
// cut with a NUL. NULL for an empty name.
CHAR16 *RedirectionTargetName(CHAR16 *Text);
// As RedirectionTargetName, after one leading '%' is dropped and the text cut at the next '%'.
CHAR16 *RedirectionVariableName(CHAR16 *Text);

// EFI_SUCCESS when the file starts with the UCS-2 mark, EFI_BUFFER_TOO_SMALL otherwise.
[[nodiscard]] EFI_STATUS FileHasUnicodeMark(const CHAR16 *FileName);
[[nodiscard]] EFI_STATUS WriteUnicodeMark(SHELL_FILE_HANDLE FileHandle);
