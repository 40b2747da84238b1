// Drawing the pop-up box through ConOut and waiting for a key on ConIn.
#include "support/uefi/PopUpBox.h"

#include "Protocol/SimpleTextOut.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/SafeString.h"
#include "support/uefi/ConsoleStringWidth.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr CHAR16 CutMark[] = u"...";
constexpr UINTN CutMarkLength = 3;

// Fills Line with Left, Width copies of Fill and Right, and draws it at (Column, Row).
VOID DrawFrameRow(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, CHAR16 *Line, UINTN Width, CHAR16 Left,
                  CHAR16 Fill, CHAR16 Right, UINTN Column, UINTN Row) {
  Line[0] = Left;
  for (UINTN Index = 1; Index <= Width; Index++) {
    Line[Index] = Fill;
  }
  Line[Width + 1] = Right;
  Line[Width + 2] = u'\0';
  (VOID) ConOut->SetCursorPosition(ConOut, Column, Row);
  (VOID) ConOut->OutputString(ConOut, Line);
}

// Draws one text line inside the frame: centred when it fits, else cut to "...".
VOID DrawTextLine(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, const CHAR16 *String, UINTN MaxLength,
                  UINTN Column, UINTN Row) {
  UINTN Width = ConsoleStringWidth(String, FALSE, 0, nullptr) / 2;
  if (Width <= MaxLength) {
    (VOID) ConOut->SetCursorPosition(ConOut, Column + 1 + (MaxLength - Width) / 2, Row);
    (VOID) ConOut->OutputString(ConOut, String);
    return;
  }
  UINTN Length = 0;
  (VOID) ConsoleStringWidth(String, TRUE, MaxLength, &Length);
  // On a very narrow screen the overflowing character may come before the fourth: keep none.
  UINTN Keep = Length > CutMarkLength ? Length - CutMarkLength : 0;
  UINTN Size = Keep + CutMarkLength + 1;
  CHAR16 *TmpString = (CHAR16 *)AllocateZeroedPool(Size * sizeof(CHAR16));
  // clang-format off
  ASSERT(TmpString != ((void *) 0));
  // clang-format on
  if (TmpString == nullptr) {
    return;
  }
  (VOID) StrnCpyS(TmpString, Size, String, Keep);
  (VOID) StrCatS(TmpString, Size, CutMark);
  (VOID) ConOut->SetCursorPosition(ConOut, Column + 1, Row);
  (VOID) ConOut->OutputString(ConOut, TmpString);
  FreePool(TmpString);
}

VOID ReadKey(EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  for (;;) {
    EFI_STATUS Status = ConIn->ReadKeyStroke(ConIn, Key);
    if (!EFI_ERROR(Status)) {
      return;
    }
    if (Status == EFI_NOT_READY) {
      UINTN EventIndex = 0;
      (VOID) gBS->WaitForEvent(1, &ConIn->WaitForKey, &EventIndex);
    }
  }
}

// The smallest screen that holds a frame around one character.
constexpr UINTN kMinimumRows = 3;
constexpr UINTN kMinimumColumns = 2;

[[nodiscard]] EFI_STATUS PopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, VA_LIST Lines) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;

  UINTN NumberOfLines = 0;
  UINTN MaxLength = 0;
  VA_LIST Walk;
  VA_COPY(Walk, Lines);
  for (const CHAR16 *String = VA_ARG(Walk, const CHAR16 *); String != nullptr;
       String = VA_ARG(Walk, const CHAR16 *)) {
    NumberOfLines++;
    MaxLength = MAX(MaxLength, ConsoleStringWidth(String, FALSE, 0, nullptr) / 2);
  }
  VA_END(Walk);
  ASSERT(NumberOfLines != 0);
  ASSERT(MaxLength != 0);
  if (NumberOfLines == 0 || MaxLength == 0) {
    return EFI_INVALID_PARAMETER;
  }

  SIMPLE_TEXT_OUTPUT_MODE SavedConsoleMode = *ConOut->Mode;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode(ConOut, (UINTN)SavedConsoleMode.Mode, &Columns, &Rows);
  // Without the screen's size, or on a screen too small for the frame, the sizes below would
  // wrap: nothing is drawn and the console is left as it was.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Rows < kMinimumRows || Columns < kMinimumColumns) {
    return EFI_UNSUPPORTED;
  }
  (VOID) ConOut->EnableCursor(ConOut, FALSE);
  (VOID) ConOut->SetAttribute(ConOut, Attribute);

  NumberOfLines = MIN(NumberOfLines, Rows - 3);
  MaxLength = MIN(MaxLength, Columns - 2);
  UINTN Row = (Rows - (NumberOfLines + 3)) / 2;
  UINTN Column = (Columns - (MaxLength + 2)) / 2;

  CHAR16 *Line = (CHAR16 *)AllocateZeroedPool((MaxLength + 3) * sizeof(CHAR16));
  // clang-format off
  ASSERT(Line != ((void *) 0));
  // clang-format on
  Status = Line != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  if (Line != nullptr) {
    DrawFrameRow(ConOut, Line, MaxLength, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT,
                 Column, Row);
    VA_COPY(Walk, Lines);
    for (UINTN Index = 0; Index < NumberOfLines; Index++) {
      const CHAR16 *String = VA_ARG(Walk, const CHAR16 *);
      Row++;
      DrawFrameRow(ConOut, Line, MaxLength, BOXDRAW_VERTICAL, u' ', BOXDRAW_VERTICAL, Column, Row);
      DrawTextLine(ConOut, String, MaxLength, Column, Row);
    }
    VA_END(Walk);
    DrawFrameRow(ConOut, Line, MaxLength, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT,
                 Column, Row + 1);
    FreePool(Line);
  }

  (VOID) ConOut->EnableCursor(ConOut, SavedConsoleMode.CursorVisible);
  (VOID) ConOut->SetCursorPosition(ConOut, (UINTN)SavedConsoleMode.CursorColumn,
                                   (UINTN)SavedConsoleMode.CursorRow);
  (VOID) ConOut->SetAttribute(ConOut, (UINTN)SavedConsoleMode.Attribute);

  if (Key != nullptr && !EFI_ERROR(Status)) {
    ReadKey(Key);
  }
  return Status;
}

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI DisplayPopUpBox(EFI_INPUT_KEY *Key, ...) {
  VA_LIST Lines;
  VA_START(Lines, Key);
  EFI_STATUS Status = PopUpBox(POPUP_BOX_ATTRIBUTE, Key, Lines);
  VA_END(Lines);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI DisplayPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...) {
  VA_LIST Lines;
  VA_START(Lines, Key);
  EFI_STATUS Status = PopUpBox(Attribute, Key, Lines);
  VA_END(Lines);
  return Status;
}
