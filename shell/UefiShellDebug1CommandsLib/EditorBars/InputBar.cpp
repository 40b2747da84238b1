// The input bar: one record in the image, set up by whichever editor runs.
#include "shell/UefiShellDebug1CommandsLib/EditorBars/InputBar.h"

#include "Protocol/SimpleTextOut.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/MainMenu.h"
#include "shell/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Prompt and Answer are pool memory owned by this record; TextInputEx is only borrowed and is
// never freed here.
struct INPUT_BAR {
  CHAR16 *Prompt;
  CHAR16 *Answer;
  // Counts characters without the terminator, so Answer has room for MaxLength + 1.
  UINTN MaxLength;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx;
};

constinit INPUT_BAR InputBar = {};

// This is compared with the scan code; the same value as a Unicode character is Ctrl-W.
constexpr UINT16 kScanEsc = 0x17;

// The next key; FALSE when the input has ended.
BOOLEAN WaitForKey(EFI_KEY_DATA *Key) {
  for (;;) {
    UINTN Index = 0;
    (VOID) gBS->WaitForEvent(1, &InputBar.TextInputEx->WaitForKeyEx, &Index);
    EFI_STATUS Status = InputBar.TextInputEx->ReadKeyStrokeEx(InputBar.TextInputEx, Key);
    if (!EFI_ERROR(Status)) {
      return TRUE;
    }
    // Retrying a device that reports no more keys would wait here for ever.
    if (Status == EFI_DEVICE_ERROR) {
      return FALSE;
    }
  }
}

UINTN AnswerLength() { return InputBar.Answer == nullptr ? 0 : StrLen(InputBar.Answer); }

}  // namespace

VOID InputBarInit(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx) {
  // Frees what an earlier editor left behind before the new input device is taken over.
  InputBarDestroy();
  InputBar.TextInputEx = TextInputEx;
}

EFI_STATUS InputBarSetPrompt(const CHAR16 *Text) {
  Debug1FreePool(InputBar.Prompt);
  // The added space separates the question from the answer and counts towards the prompt's length
  // when the answer is placed.
  InputBar.Prompt = StrCatPrint(nullptr, u"%s ", Text);
  return InputBar.Prompt == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS InputBarSetMaxLength(UINTN Max) {
  // This ends the life of any pointer from InputBarGetAnswer, so callers copy an answer before
  // asking again.
  Debug1FreePool(InputBar.Answer);
  // Cleared first, so that a failed allocation leaves no length without a buffer.
  InputBar.MaxLength = 0;
  InputBar.Answer = (CHAR16 *)AllocateZeroedPool((Max + 1) * sizeof(CHAR16));
  if (InputBar.Answer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InputBar.MaxLength = Max;
  return EFI_SUCCESS;
}

EFI_STATUS InputBarReadLine(UINTN LastRow, UINTN LastColumn) {
  if (InputBar.Prompt == nullptr || InputBar.Answer == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // These are the console's own 0-based values, so they go back through SetCursorPosition directly
  // and not through EditorMoveCursor.
  auto CursorColumn = (UINTN)ConOut->Mode->CursorColumn;
  auto CursorRow = (UINTN)ConOut->Mode->CursorRow;
  UINTN Old = EditorReverseVideo();
  ClearScreenRow(LastRow, LastColumn, LastRow);
  EditorMoveCursor(1, LastRow);
  (VOID) ShellPrintStringId(0, (INT32)(LastRow - 1), nullptr, STR_EDIT_PROMPT_TEXT,
                            gShellDebug1HiiHandle, InputBar.Prompt);
  BOOLEAN OneKey = StrStr(InputBar.Prompt, u"Yes/No") != nullptr;
  // A one-key question never echoes its answer, so the cursor and colours go back to the text
  // before the key is read.
  if (OneKey) {
    (VOID) ConOut->SetCursorPosition(ConOut, CursorColumn, CursorRow);
    EditorSetAttribute(Old);
  }
  // Every question starts empty: a one-key question asked again would else find its answer
  // full and wait for Enter.
  InputBar.Answer[0] = u'\0';
  UINTN Length = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    EFI_KEY_DATA Key = {};
    if (!WaitForKey(&Key)) {
      Length = 0;
      Status = EFI_NOT_READY;
      break;
    }
    if (EditorKeyHasModifiers(&Key)) {
      continue;
    }
    CHAR16 Char = Key.Key.UnicodeChar;
    if (Key.Key.ScanCode == kScanEsc) {
      Length = 0;
      Status = EFI_NOT_READY;
      break;
    }
    if (Key.Key.ScanCode != 0) {
      continue;
    }
    // Enter accepts what is there, even nothing; the caller decides what an empty answer means.
    if (Char == u'\n' || Char == u'\r') {
      break;
    }
    if (Char == u'\b') {
      if (Length > 0 && !OneKey) {
        InputBar.Answer[--Length] = u'\0';
        InputBarDrawText(LastColumn, LastRow);
      }
      continue;
    }
    // Only this ASCII range is taken, and further keys are ignored once the answer is full.
    if (Char >= 0x20 && Char <= 0x7F && Length < InputBar.MaxLength) {
      InputBar.Answer[Length++] = Char;
      InputBar.Answer[Length] = u'\0';
      if (OneKey) {
        break;
      }
      InputBarDrawText(LastColumn, LastRow);
    }
  }
  // After ESC or a lost input Length is 0, so the caller finds an empty answer and no half-typed
  // text.
  InputBar.Answer[Length] = u'\0';
  (VOID) ConOut->SetCursorPosition(ConOut, CursorColumn, CursorRow);
  EditorSetAttribute(Old);
  return Status;
}

const CHAR16 *InputBarGetAnswer() { return InputBar.Answer == nullptr ? u"" : InputBar.Answer; }

VOID InputBarDrawText(UINTN LastColumn, UINTN LastRow) {
  UINTN PromptLength = InputBar.Prompt == nullptr ? 0 : StrLen(InputBar.Prompt);
  // The last column stays free, and the comparison keeps the unsigned subtraction from wrapping.
  // With 80 columns and the 19 characters of "File Name to Open: " the field is 80 - 1 - 19 = 60.
  UINTN Field = LastColumn - 1 > PromptLength ? LastColumn - 1 - PromptLength : 0;
  UINTN Length = AnswerLength();
  // An answer longer than the field shows its end, where the user types: 100 characters in a field
  // of 60 are shown from index 40.
  const CHAR16 *Shown = Length > Field ? InputBar.Answer + (Length - Field) : InputBar.Answer;
  UINTN ShownLength = Length > Field ? Field : Length;
  EditorShowCursor(FALSE);
  (VOID) ShellPrintFormatted((INT32)PromptLength, (INT32)(LastRow - 1), u"%s",
                             Shown == nullptr ? u"" : Shown);
  // The blank wipes the character that a backspace has just removed. A full field has no room for
  // it, and the bottom-right cell must stay unwritten.
  if (ShownLength < Field) {
    (VOID) ShellPrintFormatted(-1, -1, u" ");
  }
  EditorShowCursor(TRUE);
  EditorMoveCursor(PromptLength + ShownLength + 1, LastRow);
}

VOID InputBarDestroy() {
  Debug1FreePool(InputBar.Prompt);
  Debug1FreePool(InputBar.Answer);
  // Clearing the pointers lets InputBarInit call this again without freeing the same memory twice.
  InputBar.Prompt = nullptr;
  InputBar.Answer = nullptr;
  InputBar.MaxLength = 0;
}
