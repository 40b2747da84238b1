// Drawing the text area (rows 2 to the row above the status bar) from the buffer: the whole area,
// one line, or only the pointer cell, as the snapshot shows what changed.
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/MainTextEditor.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// The character as the screen shows it: the console acts on control characters (a backspace
// or a NUL from the file would move the cursor or cut the row short), so they show as blanks.
CHAR16 Shown(CHAR16 Char) { return Char < 0x20 ? u' ' : Char; }

// The line at file row Row, or NULL.
const TEXT_LINE *LineOfRow(UINTN Row) {
  if (Row < 1 || Row > FileBuffer.LineCount) {
    return nullptr;
  }
  return FileBufferLineAt((INTN)Row - (INTN)FileBuffer.Cursor.Row);
}

// One pointer cell, blanked and then given the file's character under it.
VOID DrawCell(EDITOR_POSITION Cell, UINTN Attribute) {
  EditorSetAttribute(Attribute);
  (VOID) ShellPrintFormatted((INT32)(Cell.Column - 1), (INT32)(Cell.Row - 1), u" ");
  const TEXT_LINE *Line = LineOfRow(Cell.Row + FileBuffer.TopLeft.Row - 2);
  UINTN Column = Cell.Column + FileBuffer.TopLeft.Column - 1;
  if (Line != nullptr && Column <= Line->Length) {
    (VOID) ShellPrintFormatted((INT32)(Cell.Column - 1), (INT32)(Cell.Row - 1), u"%c",
                               Shown(Line->Text[Column - 1]));
  }
}

}  // namespace

VOID EditorPlaceCursor() {
  EditorMoveCursor(FileBuffer.ScreenCursor.Column, FileBuffer.ScreenCursor.Row);
}

EFI_STATUS FileBufferTakeSnapshot() {
  Debug1FreePool(FileBufferSnapshot.FileName);
  FileBufferSnapshot.FileName = nullptr;
  if (FileBuffer.FileName != nullptr) {
    FileBufferSnapshot.FileName =
        (CHAR16 *)AllocatePoolCopy(StrSize(FileBuffer.FileName), FileBuffer.FileName);
    if (FileBufferSnapshot.FileName == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  FileBufferSnapshot.FileType = FileBuffer.FileType;
  FileBufferSnapshot.Cursor = FileBuffer.Cursor;
  FileBufferSnapshot.MouseCell = FileBuffer.MouseCell;
  FileBufferSnapshot.TopLeft = FileBuffer.TopLeft;
  FileBufferSnapshot.Modified = FileBuffer.Modified;
  FileBufferSnapshot.InsertMode = FileBuffer.InsertMode;
  FileBufferSnapshot.ReadOnly = FileBuffer.ReadOnly;
  return EFI_SUCCESS;
}

VOID FileBufferDrawLine(const TEXT_LINE *Line, UINTN Row) {
  UINTN Columns = MainTextEditor.ScreenColumns;
  auto *Text = (CHAR16 *)AllocatePool((Columns + 1) * sizeof(CHAR16));
  if (Text == nullptr) {
    return;
  }
  UINTN First = FileBuffer.TopLeft.Column;
  UINTN Count = Line->Length >= First ? Line->Length - First + 1 : 0;
  if (Count > Columns) {
    Count = Columns;
  }
  for (UINTN Index = 0; Index < Columns; Index++) {
    Text[Index] = Index < Count ? Shown(Line->Text[First - 1 + Index]) : u' ';
  }
  Text[Columns] = u'\0';
  // The text is an argument, never the format: a '%' in it shows as it is.
  (VOID) ShellPrintFormatted(0, (INT32)(Row - 1), u"%s", Text);
  FreePool(Text);
}

VOID FileBufferDrawMouse() {
  if (!MainTextEditor.MouseSupported || !MouseNeedsDraw) {
    return;
  }
  MouseNeedsDraw = FALSE;
  if (FileBuffer.MouseCell == FileBufferSnapshot.MouseCell && MouseActed) {
    return;
  }
  UINTN Normal = MainTextEditor.ColorAttributes;
  DrawCell(FileBufferSnapshot.MouseCell, Normal);
  DrawCell(FileBuffer.MouseCell, EditorReverseAttribute(Normal));
  EditorSetAttribute(Normal);
}

VOID FileBufferDraw() {
  BOOLEAN Scrolled = !(FileBuffer.TopLeft == FileBufferSnapshot.TopLeft);
  if (!FirstDraw && !TextNeedsDraw && !LineNeedsDraw && !Scrolled) {
    FileBufferDrawMouse();
    EditorPlaceCursor();
    return;
  }
  EditorShowCursor(FALSE);
  UINTN Columns = MainTextEditor.ScreenColumns;
  UINTN LastRow = MainTextEditor.ScreenRows;
  if (LineNeedsDraw && !TextNeedsDraw && !FirstDraw && !Scrolled) {
    ClearScreenRow(FileBuffer.ScreenCursor.Row, Columns, LastRow);
    FileBufferDrawLine(FileBuffer.CurrentLine, FileBuffer.ScreenCursor.Row);
  } else {
    const TEXT_LINE *Line =
        FileBuffer.LineCount == 0
            ? nullptr
            : FileBufferLineAt((INTN)FileBuffer.TopLeft.Row - (INTN)FileBuffer.Cursor.Row);
    if (Line != nullptr) {
      UINTN Row = 2;
      for (LIST_LINK *Link = (LIST_LINK *)&Line->Link;
           Link != FileBuffer.LineList && Row <= LastRow - 1; Link = Link->ForwardLink, Row++) {
        FileBufferDrawLine(TextLineOf(Link), Row);
      }
      for (; Row <= LastRow - 1; Row++) {
        ClearScreenRow(Row, Columns, LastRow);
      }
    }
  }
  FileBufferDrawMouse();
  EditorPlaceCursor();
  TextNeedsDraw = FALSE;
  LineNeedsDraw = FALSE;
  EditorShowCursor(TRUE);
}
