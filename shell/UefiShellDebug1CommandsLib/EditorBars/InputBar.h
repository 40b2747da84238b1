// The editors' question line on the bottom row: a prompt and the answer typed after it. A
// question whose prompt holds "Yes/No" takes one key, not echoed. A question is asked as
// InputBarSetPrompt, InputBarSetMaxLength, then InputBarReadLine until the answer will do.
#pragma once

#include "Protocol/SimpleTextInEx.h"

// Empties prompt and answer; keys come from TextInputEx from now on.
VOID InputBarInit(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx);
// The prompt becomes Text and one blank.
[[nodiscard]] EFI_STATUS InputBarSetPrompt(const CHAR16 *Text);
// A new, empty answer of at most Max characters.
[[nodiscard]] EFI_STATUS InputBarSetMaxLength(UINTN Max);
// Reads an answer: EFI_SUCCESS on Enter (or the one key), EFI_NOT_READY on ESC with the answer
// empty. An input that has ended (EFI_DEVICE_ERROR from the read) ends the question as ESC does.
[[nodiscard]] EFI_STATUS InputBarReadLine(UINTN LastRow, UINTN LastColumn);
// The answer read last, never NULL.
const CHAR16 *InputBarGetAnswer();
// Draws the answer after the prompt: its tail when it is wider than the field.
VOID InputBarDrawText(UINTN LastColumn, UINTN LastRow);
VOID InputBarDestroy();
