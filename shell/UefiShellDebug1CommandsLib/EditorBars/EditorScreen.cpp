// Rows, cursor and attributes of the console as the editors draw on it.
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"

#include "Protocol/SimpleTextOut.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Rows are blanked in pieces of this many characters.
constexpr UINTN kBlankPiece = 199;

}  // namespace

VOID ClearScreenRow(UINTN Row, UINTN LastColumn, UINTN LastRow) {
  if (Row == 0) {
    Row = 1;
  }
  UINTN Columns = Row == LastRow ? LastColumn - 1 : LastColumn;
  CHAR16 Blanks[kBlankPiece + 1];
  // Wide rows take several pieces: 300 columns are blanked as 199 from column 1 and 101 from
  // column 200.
  for (UINTN Start = 1; Start <= Columns; Start += kBlankPiece) {
    UINTN Count = Columns - Start + 1;
    if (Count > kBlankPiece) {
      Count = kBlankPiece;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      Blanks[Index] = u' ';
    }
    Blanks[Count] = u'\0';
    (VOID) ShellPrintFormatted((INT32)(Start - 1), (INT32)(Row - 1), u"%s", Blanks);
  }
}

UINTN EditorReverseAttribute(UINTN Attribute) {
  // White on blue, 0x1F, becomes 0x01 | 0x70 = 0x71, blue on light grey.
  return ((Attribute >> 4) & 0x0F) | ((Attribute & 0x07) << 4);
}

UINTN EditorReverseVideo() {
  // The attribute is read before it is changed, as the caller needs the old value to restore the
  // colours.
  auto Old = (UINTN)gST->ConOut->Mode->Attribute;
  EditorSetAttribute(EditorReverseAttribute(Old));
  return Old;
}

VOID EditorSetAttribute(UINTN Attribute) {
  (VOID) gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

VOID EditorShowCursor(BOOLEAN Visible) { (VOID) gST->ConOut->EnableCursor(gST->ConOut, Visible); }

// The console counts from 0, so (1, 1) becomes (0, 0). Passing 0 would wrap round to a huge
// unsigned value.
VOID EditorMoveCursor(UINTN Column, UINTN Row) {
  (VOID) gST->ConOut->SetCursorPosition(gST->ConOut, Column - 1, Row - 1);
}
