// The edits the key loop makes in the buffer: typing, Backspace, Delete and Enter, and cutting
// and pasting whole lines.
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// A line grows by this many characters when it is full.
constexpr UINTN kLineGrowth = 8;

// Removes Line from the list; the caller frees or keeps it.
VOID Unlink(TEXT_LINE *Line) {
  RemoveListNode(&Line->Link);
  FileBuffer.LineCount--;
  FileBuffer.FirstLine =
      IsListEmpty(FileBuffer.LineList) ? nullptr : TextLineOf(GetFirstNode(FileBuffer.LineList));
}

// A new line of Length characters of Text, not yet in the list.
TEXT_LINE *MakeLine(const CHAR16 *Text, UINTN Length, TEXT_LINE_END End) {
  auto *Line = (TEXT_LINE *)AllocateZeroedPool(sizeof(TEXT_LINE));
  if (Line == nullptr) {
    return nullptr;
  }
  Line->Signature = TEXT_LINE_SIGNATURE;
  Line->Text = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  if (Line->Text == nullptr) {
    FreePool(Line);
    return nullptr;
  }
  CopyMem(Line->Text, Text, Length * sizeof(CHAR16));
  Line->Length = Length;
  Line->Capacity = Length;
  Line->LineEnd = End;
  return Line;
}

// Joins the line after Line to it; EFI_OUT_OF_RESOURCES when the joined text cannot be made.
[[nodiscard]] EFI_STATUS JoinNext(TEXT_LINE *Line) {
  TEXT_LINE *Next = TextLineOf(Line->Link.ForwardLink);
  LineAppend(Line, Next);
  Unlink(Next);
  TextLineFree(Next);
  TextNeedsDraw = TRUE;
  LineNeedsDraw = FALSE;
  return Line->Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FileBufferTypeChar(CHAR16 Char) {
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  UINTN Index = FileBuffer.Cursor.Column - 1;
  if (FileBuffer.InsertMode || Index >= Line->Length) {
    BOOLEAN Room = TRUE;
    if (Line->Length == Line->Capacity) {
      auto *Grown =
          (CHAR16 *)ResizePool((Line->Length + 1) * sizeof(CHAR16),
                               (Line->Length + kLineGrowth + 1) * sizeof(CHAR16), Line->Text);
      if (Grown == nullptr) {
        // The character is dropped; the old text stays.
        Room = FALSE;
      } else {
        Line->Text = Grown;
        Line->Capacity += kLineGrowth;
      }
    }
    if (Room) {
      CopyMem(Line->Text + Index + 1, Line->Text + Index,
              (Line->Length - Index + 1) * sizeof(CHAR16));
      Line->Text[Index] = Char;
      Line->Length++;
    }
  } else {
    Line->Text[Index] = Char;
  }
  FileBuffer.Modified = TRUE;
  FileBufferCursorRight();
  LineNeedsDraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferBackspace() {
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  UINTN Column = FileBuffer.Cursor.Column;
  if (Column > 1) {
    LineDeleteChar(Line, Column - 1);
    FileBufferCursorLeft();
    LineNeedsDraw = TRUE;
    FileBuffer.Modified = TRUE;
    return EFI_SUCCESS;
  }
  TEXT_LINE *Previous = FileBufferLineAt(-1);
  if (Previous == nullptr) {
    return EFI_SUCCESS;
  }
  FileBufferCursorLeft();
  FileBuffer.Modified = TRUE;
  return JoinNext(Previous);
}

EFI_STATUS FileBufferDelete() {
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  if (FileBuffer.Cursor.Column <= Line->Length) {
    LineDeleteChar(Line, FileBuffer.Cursor.Column);
    LineNeedsDraw = TRUE;
    FileBuffer.Modified = TRUE;
    return EFI_SUCCESS;
  }
  if (FileBufferLineAt(1) == nullptr) {
    return EFI_SUCCESS;
  }
  FileBuffer.Modified = TRUE;
  return JoinNext(Line);
}

EFI_STATUS FileBufferEnter() {
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  UINTN Index = FileBuffer.Cursor.Column - 1;
  UINTN Tail = Index < Line->Length ? Line->Length - Index : 0;
  TEXT_LINE *NewLine = MakeLine(Line->Text + (Tail == 0 ? 0 : Index), Tail, LineEndNone);
  if (NewLine == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Tail > 0) {
    Line->Length = Index;
    Line->Text[Index] = u'\0';
  }
  // Linked right after the line: before the one that followed it.
  InsertNodeAtTail(Line->Link.ForwardLink, &NewLine->Link);
  FileBuffer.LineCount++;
  FileBuffer.Modified = TRUE;
  FileBufferMoveCursor(FileBuffer.Cursor.Row + 1, 1);
  TextNeedsDraw = TRUE;
  LineNeedsDraw = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferCutLine() {
  if (FileBuffer.ReadOnly) {
    (VOID) StatusBarSetText(u"Read Only File Can Not Be Modified");
    TextLineFree(ClipboardLine);
    ClipboardLine = nullptr;
    return EFI_SUCCESS;
  }
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  if (FileBufferLineAt(1) == nullptr) {
    if (Line->Length == 0) {
      (VOID) StatusBarSetText(u"Nothing to Cut");
      return EFI_SUCCESS;
    }
    // A line remains after the cut.
    if (FileBufferNewLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  FileBuffer.CurrentLine = FileBufferLineAt(1);
  Unlink(Line);
  FileBufferMoveCursor(FileBuffer.Cursor.Row, 1);
  FileBuffer.Modified = TRUE;
  TextNeedsDraw = TRUE;
  TextLineFree(ClipboardLine);
  ClipboardLine = Line;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferPasteLine() {
  if (ClipboardLine == nullptr) {
    (VOID) StatusBarSetText(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  if (FileBuffer.ReadOnly) {
    (VOID) StatusBarSetText(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  TEXT_LINE *Line = MakeLine(ClipboardLine->Text, ClipboardLine->Length, ClipboardLine->LineEnd);
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Linked before the current line, which it replaces as the cursor's line.
  InsertNodeAtTail(&FileBuffer.CurrentLine->Link, &Line->Link);
  FileBuffer.LineCount++;
  FileBuffer.FirstLine = TextLineOf(GetFirstNode(FileBuffer.LineList));
  FileBuffer.CurrentLine = Line;
  FileBufferMoveCursor(FileBuffer.Cursor.Row, 1);
  FileBuffer.Modified = TRUE;
  TextNeedsDraw = TRUE;
  return EFI_SUCCESS;
}
