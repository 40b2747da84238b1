// The engine's own boxes: the dialog of centred lines that waits for one key, and the input
// box strings and passwords are typed in. Neither restores what it covers; the page is redrawn.
#include "DisplayEngineStrings.h"
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Draws popup boxes straight onto the console from text lines, with borders in the Start and End
// columns. ShowDialog walks its argument list twice, first to size the box and then to draw it,
// and centres it on ScreenWindow. ShowInputBox places its frame in StatementArea and leaves the
// typing to its caller, while NextMessageLine cuts a message into separate lines. GetDisplayWidth
// counts two per cell and one extra cell for the terminator, which is why its result is halved
// throughout.
VOID DrawHorizontal(UINTN Left, UINTN Right, UINTN Row, CHAR16 LeftCorner, CHAR16 RightCorner) {
  DrawCharAt(Left, Row, LeftCorner);
  for (UINTN Column = Left + 1; Column < Right; Column++) {
    DrawCharAt(Column, Row, BOXDRAW_HORIZONTAL);
  }
  DrawCharAt(Right, Row, RightCorner);
}

// Centred as a dialog centres: on the window, whatever the box's own columns.
UINTN CentredColumn(const CHAR16 *Line) {
  UINTN Width = ScreenWindow.RightColumn - ScreenWindow.LeftColumn;
  // Half the display width is the text plus one cell. In an 80-column window starting at 0, a
  // four-letter line gives 5, so it starts at (80 - 5) / 2 + 1 = 38.
  UINTN Cells = GetDisplayWidth(Line) / 2;
  return ScreenWindow.LeftColumn + (Width > Cells ? (Width - Cells) / 2 : 0) + 1;
}

// The first character picks the style: an empty line is blank, a leading space asks for a
// highlighted row and is itself not printed, anything else is plain text. The side borders come
// last because the plain fills run over their columns.
VOID DrawDialogLine(const CHAR16 *Line, UINTN Start, UINTN End, UINTN Row) {
  if (Line[0] == 0) {
    FillArea(Start, End + 1, Row, Row, ATTR_POPUP);
  } else if (Line[0] == u' ') {
    FillArea(Start + 1, End, Row, Row, ATTR_HIGHLIGHT);
    DrawTextAt(CentredColumn(Line + 1), Row, Line + 1);
  } else {
    FillArea(Start, End + 1, Row, Row, ATTR_POPUP);
    DrawTextAt(CentredColumn(Line), Row, Line);
  }
  SetAttribute(ATTR_POPUP);
  DrawCharAt(Start, Row, BOXDRAW_VERTICAL);
  DrawCharAt(End, Row, BOXDRAW_VERTICAL);
}

// A right column or bottom row of zero means that no window has been set yet; the whole console in
// its current mode is then used.
VOID EnsureWindow() {
  if (ScreenWindow.RightColumn != 0 && ScreenWindow.BottomRow != 0) {
    return;
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  (VOID) gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows);
  ScreenWindow = {0, Columns, 0, Rows};
}

}  // namespace

// The lines must end with a null pointer, which is what stops both walks. A null Key draws the box
// and returns without waiting.
VOID EFIAPI ShowDialog(EFI_INPUT_KEY *Key, ...) {
  EnsureWindow();
  UINTN Count = 0;
  UINTN Largest = 0;
  VA_LIST Marker;
  VA_START(Marker, Key);
  for (const CHAR16 *Line; (Line = VA_ARG(Marker, const CHAR16 *)) != nullptr;) {
    Count++;
    UINTN Width = GetDisplayWidth(Line) / 2;
    Largest = Width > Largest ? Width : Largest;
  }
  VA_END(Marker);
  UINTN WindowWidth = ScreenWindow.RightColumn - ScreenWindow.LeftColumn;
  UINTN WindowHeight = ScreenWindow.BottomRow - ScreenWindow.TopRow;
  if (WindowWidth < 3 || WindowHeight < 3) {
    return;
  }
  if (Largest > WindowWidth - 2) {
    Largest = WindowWidth - 2;
  }
  // With an 80-column window at 0 and Largest 20, Start is (78 - 20) / 2 + 1 = 30 and End is 50.
  UINTN Start = ScreenWindow.LeftColumn + (WindowWidth - 2 - Largest) / 2 + 1;
  UINTN End = Start + Largest;
  // A dialog taller than the window starts at its top and loses the lines below it.
  UINTN Top = ScreenWindow.TopRow;
  // For 25 rows and 4 lines, Top is 19 / 2 - 1 = 8, the lines take rows 9 to 12 and the lower
  // border row 13. The test keeps the unsigned subtraction from wrapping: at exactly Count + 4
  // rows the offset is 0.
  if (WindowHeight >= Count + 4) {
    Top += (WindowHeight - 2 - Count) / 2 - 1;
  }

  UINTN SavedAttribute = CurrentAttribute();
  BOOLEAN CursorWasVisible = gST->ConOut->Mode->CursorVisible;
  ShowCursor(FALSE);
  SetAttribute(ATTR_POPUP);
  DrawHorizontal(Start, End, Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  UINTN Row = Top + 1;
  VA_START(Marker, Key);
  for (const CHAR16 *Line; (Line = VA_ARG(Marker, const CHAR16 *)) != nullptr; Row++) {
    // The window's last row is kept for the lower border. Row goes on counting past skipped lines,
    // so it is pulled back below.
    if (Row + 1 < ScreenWindow.BottomRow) {
      DrawDialogLine(Line, Start, End, Row);
    }
  }
  VA_END(Marker);
  if (Row >= ScreenWindow.BottomRow) {
    Row = ScreenWindow.BottomRow - 1;
  }
  SetAttribute(ATTR_POPUP);
  DrawHorizontal(Start, End, Row, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
  if (Key != nullptr) {
    EFI_INPUT_KEY Read;
    WaitForKey(&Read);
    *Key = Read;
  }
  SetAttribute(SavedAttribute);
  ShowCursor(CursorWasVisible);
}

VOID ShowMessageUntilEnter(const CHAR16 *Message) {
  EFI_INPUT_KEY Key;
  do {
    ShowDialog(&Key, EngineText(STR_EMPTY), Message, EngineText(STR_PRESS_ENTER),
               EngineText(STR_EMPTY), nullptr);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

VOID ShowInputBox(UINTN Width, const CHAR16 *Line1, const CHAR16 *Line2, const CHAR16 *Line3,
                  const CHAR16 *Line4) {
  UINTN Left = StatementArea.LeftColumn;
  UINTN AreaWidth = StatementArea.RightColumn - Left;
  UINTN W = AreaWidth < Width + 2 ? AreaWidth - 2 : Width;
  UINTN Base = Left + (AreaWidth - W - 2) / 2;
  // The 6 stands for four lines and two borders. An area 20 rows high from row 3 gives H = 10,
  // with borders on rows 9 and 14.
  UINTN H = StatementArea.TopRow + (StatementArea.BottomRow - StatementArea.TopRow - 6) / 2;
  UINTN Start = Base + 1;
  UINTN End = Base + W + 1;
  SetAttribute(ATTR_POPUP);
  DrawHorizontal(Start, End, H - 1, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  const CHAR16 *Lines[] = {Line1, Line2, Line3, Line4};
  for (UINTN Index = 0; Index < 4; Index++) {
    UINTN Row = H + Index;
    FillArea(Start, End + 1, Row, Row, ATTR_POPUP);
    // The third row is the typing field: it is highlighted between the borders and left empty,
    // whatever Line3 holds.
    if (Index == 2) {
      FillArea(Base + 2, End, Row, Row, ATTR_HIGHLIGHT);
    } else if (Lines[Index][0] != 0) {
      DrawTextAt(CentredColumn(Lines[Index]), Row, Lines[Index]);
    }
    SetAttribute(ATTR_POPUP);
    DrawCharAt(Start, Row, BOXDRAW_VERTICAL);
    DrawCharAt(End, Row, BOXDRAW_VERTICAL);
  }
  DrawHorizontal(Start, End, H + 4, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

// Returns one line in pool memory, which the caller frees, and moves Index past its break. CR LF
// and LF CR count as one break, so "ab", CR LF, CR LF, "cd" gives "ab", an empty line and "cd".
// Null means the end of the text or a failed allocation, and Index then stays where it was.
CHAR16 *NextMessageLine(const CHAR16 *Message, UINTN *Index, UINTN *Width) {
  UINTN Start = *Index;
  UINTN End = Start;
  while (Message[End] != 0 && Message[End] != CHAR_CARRIAGE_RETURN &&
         Message[End] != CHAR_LINEFEED) {
    End++;
  }
  if (Message[End] == 0 && End == Start) {
    return nullptr;
  }
  auto *Line = (CHAR16 *)AllocateZeroedPool((End - Start + 1) * sizeof(CHAR16));
  if (Line == nullptr) {
    return nullptr;
  }
  CopyMem(Line, Message + Start, (End - Start) * sizeof(CHAR16));
  *Width = GetDisplayWidth(Line) / 2 - 1;
  UINTN Next = End;
  if (Message[Next] == CHAR_CARRIAGE_RETURN) {
    Next++;
    if (Message[Next] == CHAR_LINEFEED) {
      Next++;
    }
  } else if (Message[Next] == CHAR_LINEFEED) {
    Next++;
    if (Message[Next] == CHAR_CARRIAGE_RETURN) {
      Next++;
    }
  }
  *Index = Next;
  return Line;
}
