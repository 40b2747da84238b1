// Printing to the running command's standard output with colour codes, string replacement,
// prompts, the break test, reading text lines from files, help and hex dumps.
#pragma once

#include "Protocol/Shell.h"
#include "Uefi/HiiPackages.h"

// Each print call formats into two pool buffers of this size, cutting longer text.
inline constexpr UINTN SHELL_PRINT_BUFFER_SIZE = 16000;

enum PROMPT_KIND : UINT32 {
  PromptYesNo = 0,  // also every value above PromptEnterToContinue
  PromptYesNoCancel = 1,
  PromptFreeform = 2,
  PromptQuitContinue = 3,
  PromptYesNoAllCancel = 4,
  PromptEnterToContinue = 5,
};

enum PROMPT_ANSWER : UINT32 {
  AnswerYes = 0,
  AnswerNo = 1,
  AnswerCancel = 2,
  AnswerQuit = 3,
  AnswerContinue = 4,
  AnswerAll = 5,
  AnswerNone = 6,  // not given: what a break leaves
};
static_assert(sizeof(PROMPT_KIND) == 4 && sizeof(PROMPT_ANSWER) == 4);

// %N %E %H %B %V in the formatted text set the console attribute; "^%" prints a '%'. With
// Col or Row -1 printing starts at the cursor.
[[nodiscard]] EFI_STATUS EFIAPI ShellPrintFormatted(INT32 Col, INT32 Row, const CHAR16 *Format,
                                                    ...);
// The format is the string Id of HiiFormatHandle, in Language or the best one.
[[nodiscard]] EFI_STATUS EFIAPI ShellPrintStringId(INT32 Col, INT32 Row, const CHAR8 *Language,
                                                   EFI_STRING_ID HiiFormatStringId,
                                                   EFI_HII_HANDLE HiiFormatHandle, ...);
[[nodiscard]] EFI_STATUS ShellPrintWorker(INT32 Col, INT32 Row, const CHAR16 *Format,
                                          VA_LIST Marker);
[[nodiscard]] EFI_STATUS ShellWriteStdOut(const CHAR16 *String);
// Text of the program's own (a prompt from its strings) printed at the cursor with its colour
// codes, unformatted. Text that comes from outside goes through a "%s" instead, as text.
[[nodiscard]] EFI_STATUS ShellPrintColouredText(const CHAR16 *Text);

// Copies Source with every Search replaced; with SkipPreCaret a match right after '^' stays.
// EFI_BUFFER_TOO_SMALL leaves the text built so far.
[[nodiscard]] EFI_STATUS StrCopyReplacing(const CHAR16 *SourceString, CHAR16 *NewString,
                                          UINTN NewSize, const CHAR16 *FindTarget,
                                          const CHAR16 *ReplaceWith, BOOLEAN SkipPreCaret);

// *Response gets a pool PROMPT_ANSWER, or for PromptFreeform the typed text (NULL for none).
// A break gives EFI_ABORTED.
[[nodiscard]] EFI_STATUS ShellPromptUser(PROMPT_KIND Type, const CHAR16 *Prompt, VOID **Response);
[[nodiscard]] EFI_STATUS ShellPromptUserStringId(PROMPT_KIND Type, EFI_STRING_ID HiiFormatStringId,
                                                 EFI_HII_HANDLE HiiFormatHandle, VOID **Response);
BOOLEAN ShellBreakRequested();

// One line of a UCS-2 (with its byte-order mark) or 8-bit text file, without its line end;
// *Ascii carries the encoding from the first line to the next. EFI_BUFFER_TOO_SMALL gives the
// size needed and, without Truncate, goes back to the start of the line.
[[nodiscard]] EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer,
                                                 UINTN *Size, BOOLEAN Truncate, BOOLEAN *Ascii);
// The next line in new pool memory; NULL at the end of the file or on an error.
CHAR16 *ShellFileReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);

[[nodiscard]] EFI_STATUS ShellPrintCommandHelp(const CHAR16 *CommandName, const CHAR16 *Sections,
                                               BOOLEAN PrintCommandText);
VOID PrintHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *UserData);
