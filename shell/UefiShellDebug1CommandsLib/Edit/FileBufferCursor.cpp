// Moving the file buffer's cursor: the screen cursor stays where it can and the text scrolls
// under it when the new place lies outside the window.
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/MainTextEditor.h"

VOID FileBufferMoveCursor(UINTN NewRow, UINTN NewColumn) {
  UINTN TextRows = MainTextEditor.ScreenRows - 2;
  UINTN Columns = MainTextEditor.ScreenColumns;
  EDITOR_POSITION &Screen = FileBuffer.ScreenCursor;
  const EDITOR_POSITION Old = FileBuffer.Cursor;
  const EDITOR_POSITION Top = FileBuffer.TopLeft;

  if (NewRow < Top.Row) {
    // Above: the text scrolls down, but never past file row 1 on screen row 2.
    if (Screen.Row > NewRow + 1) {
      Screen.Row = NewRow + 1;
    }
  } else if (NewRow <= Top.Row + TextRows - 1) {
    Screen.Row = Screen.Row + NewRow - Old.Row;
  }

  if (NewColumn < Top.Column) {
    if (Screen.Column > NewColumn) {
      Screen.Column = NewColumn;
    }
  } else if (NewColumn <= Top.Column + Columns - 1) {
    Screen.Column = Screen.Column + NewColumn - Old.Column;
  } else {
    Screen.Column = Columns;
  }

  FileBuffer.Cursor = {NewRow, NewColumn};
  FileBuffer.TopLeft = {NewRow - Screen.Row + 2, NewColumn - Screen.Column + 1};
  FileBuffer.CurrentLine = FileBufferLineAt((INTN)NewRow - (INTN)Old.Row);
}

VOID FileBufferCursorRight() {
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  if (Line == nullptr || Line->Text == nullptr) {
    return;
  }
  if (FileBuffer.Cursor.Column <= Line->Length) {
    FileBufferMoveCursor(FileBuffer.Cursor.Row, FileBuffer.Cursor.Column + 1);
  } else if (FileBufferLineAt(1) != nullptr) {
    FileBufferMoveCursor(FileBuffer.Cursor.Row + 1, 1);
  }
}

VOID FileBufferCursorLeft() {
  if (FileBuffer.Cursor.Column > 1) {
    FileBufferMoveCursor(FileBuffer.Cursor.Row, FileBuffer.Cursor.Column - 1);
    return;
  }
  TEXT_LINE *Previous = FileBufferLineAt(-1);
  if (Previous != nullptr) {
    FileBufferMoveCursor(FileBuffer.Cursor.Row - 1, Previous->Length + 1);
  }
}
