// The hex area of the screen: rows 2 to the row above the status bar, offsets in columns 1 to
// 9, the bytes in 10 to 58 (an extra blank after byte 8), their characters in 60 to 75.
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexDraw.h"

#include "Protocol/SimpleTextOut.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexMainEditor.h"
#include "support/base/list/List.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Paints the hex area through the console's text output from the shared BufferImage, MainHexEditor
// and HexDrawFlags. A snapshot taken before a pass handles its input keeps the earlier scroll
// position, selection and pointer cell; BufferImageDraw weighs it and the flags to choose between
// no rows, the current line, the rows a pointer selection touches, or the full area. Rows are
// painted first, the pointer cell goes over them, and the cursor is put back last because text
// output moves it. The helpers translate between 1-based screen rows, buffer rows and byte
// columns.
constexpr UINTN kOffsetColumn = 1;
constexpr UINTN kDigitsColumn = 10;
constexpr UINTN kDigitsWidth = 49;
constexpr UINTN kCharactersColumn = 60;
constexpr CHAR16 kHexDigits[] = u"0123456789abcdef";

// 1-based screen column of the high digit of byte column Byte.
UINTN DigitColumn(UINTN Byte) { return Byte <= 8 ? 7 + 3 * Byte : 8 + 3 * Byte; }

// Column and Row count from 1 and the protocol counts from 0, so both lose one here. The attribute
// stays in force after the call, so the drawing functions set the normal one again when they
// finish.
VOID PutText(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  (VOID) Out->SetAttribute(Out, Attribute);
  (VOID) Out->SetCursorPosition(Out, Column - 1, Row - 1);
  (VOID) Out->OutputString(Out, (CHAR16 *)Text);
}

// The byte columns of buffer row Row that lie in the selection; FALSE when none do.
BOOLEAN SelectedColumns(UINTN Row, UINTN *First, UINTN *Last) {
  if (!HexHasSelection()) {
    return FALSE;
  }
  // Selection bounds are 1-based byte positions, the end included. With 16 bytes a line, bytes 20
  // to 35 give StartRow 2 and EndRow 3; row 2 then yields columns 4 to 16 and row 3 columns 1 to
  // 3.
  UINTN StartRow = (MainHexEditor.SelectStart - 1) / HEX_LINE_BYTES + 1;
  UINTN EndRow = (MainHexEditor.SelectEnd - 1) / HEX_LINE_BYTES + 1;
  if (Row < StartRow || Row > EndRow) {
    return FALSE;
  }
  *First = Row == StartRow ? (MainHexEditor.SelectStart - 1) % HEX_LINE_BYTES + 1 : 1;
  *Last = Row == EndRow ? (MainHexEditor.SelectEnd - 1) % HEX_LINE_BYTES + 1 : HEX_LINE_BYTES;
  return TRUE;
}

// A console skips the characters it has no glyph for (DEL, the C1 controls), which would pull
// the rest of the row out of its columns: those are shown as '.' like the controls.
VOID ShowableOnly(CHAR16 *Characters) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (!EFI_ERROR(Out->TestString(Out, Characters))) {
    return;
  }
  // Something in the row failed the test as a whole, so the characters are tried one at a time and
  // replaced in place, which keeps the row's length.
  for (CHAR16 *Char = Characters; *Char != u'\0'; Char++) {
    CHAR16 One[2] = {*Char, u'\0'};
    if (EFI_ERROR(Out->TestString(Out, One))) {
      *Char = u'.';
    }
  }
}

VOID ClearHexRow(UINTN Row) {
  CHAR16 Blanks[201];
  // The cap of 200 leaves room for the terminator in the 201 characters.
  UINTN Width = MainHexEditor.ScreenColumns < 200 ? MainHexEditor.ScreenColumns : 200;
  for (UINTN Index = 0; Index < Width; Index++) {
    Blanks[Index] = u' ';
  }
  Blanks[Width] = u'\0';
  PutText(1, Row, Blanks, HexNormalAttribute());
}

// The 1-based buffer row at the top of the range a pointer's selection change redraws, and
// the one at its bottom.
VOID SelectionRows(UINTN *First, UINTN *Last) {
  UINTN Starts[] = {BufferImageSnapshot.SelectStart, MainHexEditor.SelectStart};
  UINTN Ends[] = {BufferImageSnapshot.SelectEnd, MainHexEditor.SelectEnd};
  // A start of 0 stands for no selection, so the smaller nonzero start wins. The old range counts
  // too, or bytes that just left the selection would keep their highlight: an old 20 to 35 and a
  // new 40 to 50 give rows 2 to 4.
  UINTN Start = Starts[0] == 0 || (Starts[1] != 0 && Starts[1] < Starts[0]) ? Starts[1] : Starts[0];
  UINTN End = Ends[0] > Ends[1] ? Ends[0] : Ends[1];
  *First = Start == 0 ? 1 : (Start - 1) / HEX_LINE_BYTES + 1;
  *Last = End == 0 ? *First : (End - 1) / HEX_LINE_BYTES + 1;
}

// The line shown on screen row Row, or NULL below the last line.
const HEX_LINE *LineOnScreenRow(UINTN Row) {
  // Screen row 2 shows TopRow, so TopRow 5 and Row 4 give buffer row 7. Row must be at least 2.
  // The list is walked from its head, so the cost grows with the depth of the line.
  UINTN BufferRow = BufferImage.TopRow + Row - 2;
  if (BufferRow > BufferImage.LineCount) {
    return nullptr;
  }
  LIST_LINK *Link = GetFirstNode(BufferImage.LineList);
  for (UINTN Index = 1; Index < BufferRow; Index++) {
    Link = GetNodeAfter(BufferImage.LineList, Link);
  }
  return HexLineFromLink(Link);
}

VOID DrawCell(const HEX_POSITION &Cell, BOOLEAN Highlighted) {
  BOOLEAN Selected = BufferImageIsSelected(Cell.Row, Cell.Column);
  // Pointer and selection cancel each other: over a selected byte the pointer cell takes the
  // normal colours and so still stands out.
  UINTN Attribute = Highlighted != Selected ? HexHighlightAttribute() : HexNormalAttribute();
  CHAR16 Text[2] = {u' ', u'\0'};
  UINTN Byte = 0;
  BOOLEAN High = BufferImageScreenToByte(Cell.Column, &Byte);
  const HEX_LINE *Line = LineOnScreenRow(Cell.Row);
  // A cell that belongs to no byte, lies below the last line or is past the line's used bytes
  // keeps the blank.
  if (Byte != 0 && Line != nullptr && Byte <= Line->Used) {
    UINT8 Value = Line->Bytes[Byte - 1];
    // For 0xA7 the high cell shows 'a' and the low cell '7'.
    Text[0] = kHexDigits[High ? Value >> 4 : Value & 0x0F];
  }
  PutText(Cell.Column, Cell.Row, Text, Attribute);
}

}  // namespace

UINTN HexNormalAttribute() { return MainHexEditor.ColorAttributes; }

UINTN HexHighlightAttribute() { return EditorReverseAttribute(MainHexEditor.ColorAttributes); }

BOOLEAN BufferImageIsSelected(UINTN ScreenRow, UINTN ScreenColumn) {
  UINTN First = 0;
  UINTN Last = 0;
  if (!SelectedColumns(ScreenRow + BufferImage.TopRow - 2, &First, &Last)) {
    return FALSE;
  }
  // The range ends on the low digit of the last byte and includes the blanks in between: bytes 4
  // to 6 cover screen columns 19 to 26.
  return ScreenColumn >= DigitColumn(First) && ScreenColumn <= DigitColumn(Last) + 1;
}

VOID BufferImageDrawLine(const HEX_LINE *Line, UINTN ScreenRow, UINTN BufferRow, UINTN Normal,
                         UINTN Highlight) {
  CHAR16 Text[kDigitsWidth + 1];
  // A pointer pass can change the highlight without changing offsets or characters, so only the
  // digits are written again then.
  if (!HexDrawFlags.MouseActed) {
    // The zero-based buffer row times the line length: TopRow 25 and ScreenRow 4 give 26 * 16 =
    // 416, shown right-aligned as 1A0.
    UINTN Offset = (BufferImage.TopRow + ScreenRow - 3) * HEX_LINE_BYTES;
    CHAR16 OffsetText[10];
    UINTN Digit = 8;
    for (UINTN Index = 0; Index < 8; Index++) {
      OffsetText[Index] = u' ';
    }
    // The test comes after the first digit so that offset 0 still prints one.
    do {
      OffsetText[--Digit] = u"0123456789ABCDEF"[Offset & 0x0F];
      Offset >>= 4;
    } while (Offset != 0 && Digit > 0);
    OffsetText[8] = u' ';
    OffsetText[9] = u'\0';
    PutText(kOffsetColumn, ScreenRow, OffsetText, Normal);
  }
  for (UINTN Index = 0; Index < kDigitsWidth; Index++) {
    Text[Index] = u' ';
  }
  Text[kDigitsWidth] = u'\0';
  for (UINTN Byte = 1; Byte <= Line->Used; Byte++) {
    UINTN At = DigitColumn(Byte) - kDigitsColumn;
    Text[At] = kHexDigits[Line->Bytes[Byte - 1] >> 4];
    Text[At + 1] = kHexDigits[Line->Bytes[Byte - 1] & 0x0F];
  }
  PutText(kDigitsColumn, ScreenRow, Text, Normal);
  // The highlight covers the selected digits and the blanks between them, not the blank after.
  UINTN First = 0;
  UINTN Last = 0;
  // On a short last line the highlight stops at the last used byte, and a selection that starts
  // beyond it draws nothing.
  if (SelectedColumns(BufferRow, &First, &Last) && First <= Line->Used) {
    Last = Last > Line->Used ? Line->Used : Last;
    UINTN From = DigitColumn(First) - kDigitsColumn;
    UINTN To = DigitColumn(Last) + 1 - kDigitsColumn;
    // The full row is already on the screen, so Text can be cut here and its middle written again
    // over the same columns.
    Text[To + 1] = u'\0';
    PutText(DigitColumn(First), ScreenRow, Text + From, Highlight);
  }
  if (!HexDrawFlags.MouseActed) {
    CHAR16 Characters[HEX_LINE_BYTES + 1];
    for (UINTN Byte = 0; Byte < HEX_LINE_BYTES; Byte++) {
      UINT8 Value = Line->Bytes[Byte];
      Characters[Byte] = Byte >= Line->Used ? u' ' : Value < 0x20 ? u'.' : (CHAR16)Value;
    }
    Characters[HEX_LINE_BYTES] = u'\0';
    ShowableOnly(Characters);
    PutText(kCharactersColumn, ScreenRow, Characters, Normal);
  }
}

VOID BufferImagePlaceCursor() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  (VOID) Out->SetCursorPosition(Out, BufferImage.ScreenCursor.Column - 1,
                                BufferImage.ScreenCursor.Row - 1);
}

VOID BufferImageDrawMouse() {
  if (!MainHexEditor.MouseSupported || !HexDrawFlags.MouseNeedsDraw) {
    return;
  }
  HexDrawFlags.MouseNeedsDraw = FALSE;
  const HEX_POSITION &Old = BufferImageSnapshot.MouseCell;
  const HEX_POSITION &New = BufferImage.MouseCell;
  // An unmoved pointer is skipped only when MouseActed is set. In other passes the rows may have
  // been painted over its cell, so it is drawn again.
  if (Old.Row == New.Row && Old.Column == New.Column && HexDrawFlags.MouseActed) {
    return;
  }
  // The old cell goes first: if both are the same cell, the second call leaves it highlighted.
  DrawCell(Old, FALSE);
  DrawCell(New, TRUE);
  (VOID) gST->ConOut->SetAttribute(gST->ConOut, HexNormalAttribute());
}

VOID BufferImageDraw() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  HEX_DRAW_FLAGS &Flags = HexDrawFlags;
  BOOLEAN Scrolled = BufferImage.TopRow != BufferImageSnapshot.TopRow;
  if (Flags.FirstDraw || Flags.TextNeedsDraw || Flags.LineNeedsDraw || Scrolled) {
    (VOID) Out->EnableCursor(Out, FALSE);
    UINTN Normal = HexNormalAttribute();
    UINTN Highlight = HexHighlightAttribute();
    UINTN LastHexRow = MainHexEditor.ScreenRows - 1;
    // The single-line path needs LineNeedsDraw alone; a first draw, a text change or a scroll
    // moves more than one row and takes the loop below.
    if (Flags.LineNeedsDraw && !Flags.FirstDraw && !Flags.TextNeedsDraw && !Scrolled) {
      if (BufferImage.CurrentLine != nullptr) {
        BufferImageDrawLine(BufferImage.CurrentLine, BufferImage.ScreenCursor.Row,
                            BufferImage.Cursor.Row, Normal, Highlight);
      }
    } else if (BufferImage.LineCount != 0) {
      UINTN FirstRow = 2;
      UINTN LastRow = LastHexRow;
      if (Flags.MouseActed && HexHasSelection()) {
        UINTN FirstBufferRow = 0;
        UINTN LastBufferRow = 0;
        SelectionRows(&FirstBufferRow, &LastBufferRow);
        UINTN Top = BufferImage.TopRow;
        // Clips buffer rows to the screen: with Top 10, rows 8 to 12 become screen rows 2 to 4.
        // The comparisons come before the unsigned subtractions, which would wrap for rows above
        // Top.
        FirstRow = FirstBufferRow < Top ? 2 : FirstBufferRow - Top + 2;
        // A range wholly above the screen gets 1, below FirstRow, so the loop does not run.
        LastRow = LastBufferRow < Top ? 1 : LastBufferRow - Top + 2;
        LastRow = LastRow > LastHexRow ? LastHexRow : LastRow;
      }
      for (UINTN Row = FirstRow; Row <= LastRow; Row++) {
        const HEX_LINE *Line = LineOnScreenRow(Row);
        if (Line == nullptr) {
          ClearHexRow(Row);
        } else {
          BufferImageDrawLine(Line, Row, BufferImage.TopRow + Row - 2, Normal, Highlight);
        }
      }
    }
  }
  BufferImageDrawMouse();
  BufferImagePlaceCursor();
  // The requests are used up here, so another call in the same refresh does not repaint rows for
  // them. FirstDraw is left for MainHexEditorRefresh to clear.
  Flags.TextNeedsDraw = FALSE;
  Flags.LineNeedsDraw = FALSE;
  (VOID) Out->SetAttribute(Out, HexNormalAttribute());
  (VOID) Out->EnableCursor(Out, TRUE);
}

VOID BufferImageTakeSnapshot() {
  HEX_BUFFER_IMAGE_SNAPSHOT &Shot = BufferImageSnapshot;
  Shot.MouseCell = BufferImage.MouseCell;
  Shot.Cursor = BufferImage.Cursor;
  Shot.TopRow = BufferImage.TopRow;
  Shot.HighNibble = BufferImage.HighNibble;
  Shot.Modified = BufferImage.Modified;
  Shot.SourceType = BufferImage.SourceType;
  Shot.SelectStart = MainHexEditor.SelectStart;
  Shot.SelectEnd = MainHexEditor.SelectEnd;
  Shot.ReadOnly = FileImage.ReadOnly;
  auto Copy = [](CHAR16 **Kept, const CHAR16 *Name) {
    // An equal name keeps its copy, which spares a pool allocation on each pass. If a new copy
    // cannot be allocated the kept name is null, and the refresh then sees no name change.
    if (*Kept != nullptr && Name != nullptr && StrCompare(*Kept, Name) == 0) {
      return;
    }
    Debug1FreePool(*Kept);
    *Kept = Name == nullptr ? nullptr : (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  };
  // Only the present source's fields are renewed. The others may be stale, which does no harm
  // because the refresh compares the group of the present source and checks SourceType separately.
  switch (BufferImage.SourceType) {
    case HexSourceFile:
      Copy(&Shot.FileImage.FileName, FileImage.FileName);
      break;
    case HexSourceDisk:
      Copy(&Shot.DiskImage.DeviceName, DiskImage.DeviceName);
      Shot.DiskImage.FirstBlock = DiskImage.FirstBlock;
      Shot.DiskImage.BlockCount = DiskImage.BlockCount;
      break;
    case HexSourceMemory:
      Shot.MemImage.Address = MemImage.Address;
      Shot.MemImage.Length = MemImage.Length;
      break;
    default:
      break;
  }
}
