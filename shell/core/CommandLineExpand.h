// Command-line expansion (aliases, variables, loop variables, help requests) and splitting into
// words, with the scanners that honour the '^' escape.
#pragma once

#include "Uefi/BaseType.h"

// Leading spaces and tabs moved out, trailing ones cut.
VOID TrimBlanks(CHAR16 *Line);

// On success *CmdLine is a new pool line and the old one is freed; on EFI_OUT_OF_RESOURCES the
// line is freed and *CmdLine is NULL.
[[nodiscard]] EFI_STATUS ShellExpandCommandLine(CHAR16 **CmdLine);

// Copies the word at *Walker into Word (Size bytes) and moves *Walker to the character that
// ended it. No word: *Walker NULL and EFI_INVALID_PARAMETER; an unclosed quote: *Walker NULL
// and EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS ShellNextArgument(const CHAR16 **Walker, CHAR16 *Word, UINTN Size,
                                           BOOLEAN StripQuotes);

// Argv and every word are pool memory; an empty line gives Argc 0 and Argv NULL.
[[nodiscard]] EFI_STATUS ShellSplitArguments(const CHAR16 *Line, BOOLEAN StripQuotes,
                                             CHAR16 ***Argv, UINTN *Argc);
// Frees what ShellSplitArguments made.
VOID ShellFreeArguments(CHAR16 **Argv, UINTN Argc);

// Whether Text holds Character, escaped or not. The searches that run on every line walk it once,
// where StrStr would first measure it for its checks.
BOOLEAN HasCharacter(const CHAR16 *Text, CHAR16 Character);
// The first occurrence of Search not directly after a '^', or NULL.
CHAR16 *FindUnescaped(const CHAR16 *Text, const CHAR16 *Search);
// The first character of Set, skipping every character right after Escape; the NUL at the end
// when there is none.
CHAR16 *FindFirstOf(const CHAR16 *Text, const CHAR16 *Set, CHAR16 Escape);
