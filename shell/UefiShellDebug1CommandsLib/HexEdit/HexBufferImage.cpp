// The buffer image's lines, byte operations and cursor.
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexBufferImage.h"

#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexMainEditor.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

// Keeps the edited bytes as a linked list of lines and tracks the cursor in buffer and screen
// coordinates. All lines but the last are expected to be full, so offsets and rows convert by
// plain arithmetic. Inserting and deleting flatten the list into one array, change that and build
// the lines anew, which invalidates every HEX_LINE pointer held before. BufferImageInit must come
// first, and BufferImageMoveCursor keeps Cursor, ScreenCursor, TopRow and CurrentLine in step.
constinit HEX_BUFFER_IMAGE BufferImage = {};
constinit HEX_FILE_IMAGE FileImage = {};
constinit HEX_DISK_IMAGE DiskImage = {};
constinit HEX_MEM_IMAGE MemImage = {};
constinit HEX_BUFFER_IMAGE_SNAPSHOT BufferImageSnapshot = {};
constinit HEX_CLIPBOARD ClipBoard = {};
constinit HEX_DRAW_FLAGS HexDrawFlags = {};
constinit MAIN_HEX_EDITOR MainHexEditor = {};

namespace {

// The first screen column of the hex digits and the column of the extra blank after byte 8.
constexpr UINTN kDigitsColumn = 10;
// Eight bytes of three columns each: bytes 1 to 8 start at columns 10 to 31, the blank is column
// 34 and byte 9 starts at 35.
constexpr UINTN kMiddleBlank = 24;

// Rows and columns count from 1: offset 0 is row 1, column 1, and offset HEX_LINE_BYTES is row 2,
// column 1.
HEX_POSITION PositionOfOffset(UINTN Offset) {
  return {Offset / HEX_LINE_BYTES + 1, Offset % HEX_LINE_BYTES + 1};
}

VOID MoveCursorToOffset(UINTN Offset) {
  HEX_POSITION Position = PositionOfOffset(Offset);
  BufferImageMoveCursor(Position.Row, Position.Column, TRUE);
}

// The line of 1-based buffer row Row, or NULL.
HEX_LINE *LineOfRow(UINTN Row) {
  LIST_LINK *Link = GetFirstNode(BufferImage.LineList);
  // A row past the end stops at the list head, which is no line and becomes NULL.
  for (UINTN Index = 1; Index < Row && !IsListHeadNode(BufferImage.LineList, Link); Index++) {
    Link = GetNodeAfter(BufferImage.LineList, Link);
  }
  return IsListHeadNode(BufferImage.LineList, Link) ? nullptr : HexLineFromLink(Link);
}

// The whole image as one pool buffer (at least one byte long), or NULL.
UINT8 *ImageBytes(UINTN ExtraRoom) {
  UINTN Total = BufferImageTotalSize();
  // ExtraRoom leaves space behind the image for BufferImageInsertBytes to shift the tail into.
  auto *Bytes = (UINT8 *)AllocateZeroedPool(Total + ExtraRoom + 1);
  if (Bytes != nullptr) {
    BufferImageToBytes(Bytes, Total);
  }
  return Bytes;
}

// Replaces the lines by Size bytes; the cursor's row then names its line again.
[[nodiscard]] EFI_STATUS Rebuild(const UINT8 *Bytes, UINTN Size) {
  EFI_STATUS Status = BufferImageFreeLines();
  if (!EFI_ERROR(Status)) {
    Status = BufferImageFromBytes(Bytes, Size);
  }
  // Freeing the lines cleared CurrentLine. It must match Cursor.Row again before the next move,
  // because BufferImageMoveCursor walks from it by the difference in rows.
  BufferImage.CurrentLine = LineOfRow(BufferImage.Cursor.Row);
  if (BufferImage.CurrentLine == nullptr) {
    BufferImage.CurrentLine = BufferImage.FirstLine;
  }
  return Status;
}

}  // namespace

HEX_LINE *HexLineFromLink(LIST_LINK *Link) { return CR(Link, HEX_LINE, Link, HEX_LINE_SIGNATURE); }

BOOLEAN HexIsLastLine(const HEX_LINE *Line) {
  // The list is circular, so the last line's forward link is the head.
  return Line != nullptr && Line->Link.ForwardLink == BufferImage.LineList;
}

EFI_STATUS BufferImageInit() {
  // The records are cleared without freeing what they point to, so an earlier session must have
  // gone through BufferImageCleanup.
  BufferImage = {};
  FileImage = {};
  DiskImage = {};
  MemImage = {};
  BufferImageSnapshot = {};
  ClipBoard = {};
  HexDrawFlags = {};
  BufferImage.FileImage = &FileImage;
  BufferImage.DiskImage = &DiskImage;
  BufferImage.MemImage = &MemImage;
  BufferImage.LineList = (LIST_LINK *)AllocateZeroedPool(sizeof(LIST_LINK));
  if (BufferImage.LineList == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(BufferImage.LineList);
  // Screen row 1 belongs to the title bar, so buffer row 1 appears on screen row 2.
  BufferImage.ScreenCursor = {2, kDigitsColumn};
  BufferImage.MouseCell = {2, kDigitsColumn};
  BufferImage.Cursor = {1, 1};
  BufferImage.TopRow = 1;
  BufferImage.HighNibble = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS BufferImageCleanup() {
  EFI_STATUS Status = EFI_SUCCESS;
  if (BufferImage.LineList != nullptr) {
    Status = BufferImageFreeLines();
    FreePool(BufferImage.LineList);
    BufferImage.LineList = nullptr;
  }
  Debug1FreePool(FileImage.FileName);
  Debug1FreePool(DiskImage.DeviceName);
  // The snapshot's names are freed apart from the live ones, so they must be copies of their own.
  Debug1FreePool(BufferImageSnapshot.FileImage.FileName);
  Debug1FreePool(BufferImageSnapshot.DiskImage.DeviceName);
  Debug1FreePool(ClipBoard.Buffer);
  FileImage.FileName = nullptr;
  DiskImage.DeviceName = nullptr;
  BufferImageSnapshot.FileImage.FileName = nullptr;
  BufferImageSnapshot.DiskImage.DeviceName = nullptr;
  ClipBoard = {};
  return Status;
}

EFI_STATUS BufferImageFreeLines() {
  if (BufferImage.LineList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  while (!IsListEmpty(BufferImage.LineList)) {
    LIST_LINK *Link = GetFirstNode(BufferImage.LineList);
    HEX_LINE *Line = HexLineFromLink(Link);
    // Unlinked first, as the link lies inside the memory freed next.
    RemoveListNode(Link);
    FreePool(Line);
  }
  BufferImage.FirstLine = nullptr;
  BufferImage.CurrentLine = nullptr;
  BufferImage.LineCount = 0;
  return EFI_SUCCESS;
}

HEX_LINE *BufferImageNewLine() {
  auto *Line = (HEX_LINE *)AllocateZeroedPool(sizeof(HEX_LINE));
  if (Line == nullptr) {
    return nullptr;
  }
  Line->Signature = HEX_LINE_SIGNATURE;
  InsertNodeAtTail(BufferImage.LineList, &Line->Link);
  BufferImage.LineCount++;
  if (BufferImage.FirstLine == nullptr) {
    BufferImage.FirstLine = Line;
  }
  return Line;
}

UINTN BufferImageTotalSize() {
  if (BufferImage.LineCount == 0) {
    return 0;
  }
  // The node before the head is the last line, the only one whose Used has to be looked at.
  HEX_LINE *Last = HexLineFromLink(GetNodeBefore(BufferImage.LineList, BufferImage.LineList));
  return (BufferImage.LineCount - 1) * HEX_LINE_BYTES + Last->Used;
}

EFI_STATUS BufferImageFromBytes(const UINT8 *Bytes, UINTN Size) {
  // Still NULL after the loop when Size is 0, which then yields one empty line. The list is thus
  // never left without a line on success.
  HEX_LINE *Line = nullptr;
  for (UINTN Done = 0; Done < Size; Done += Line->Used) {
    Line = BufferImageNewLine();
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Line->Used = Size - Done < HEX_LINE_BYTES ? Size - Done : HEX_LINE_BYTES;
    CopyMem(Line->Bytes, Bytes + Done, Line->Used);
  }
  // A full last line gets an empty one below, where typing goes on.
  if ((Line == nullptr || Line->Used == HEX_LINE_BYTES) && BufferImageNewLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID BufferImageToBytes(UINT8 *Bytes, UINTN Size) {
  UINTN Done = 0;
  for (LIST_LINK *Link = GetFirstNode(BufferImage.LineList);
       !IsListHeadNode(BufferImage.LineList, Link);
       Link = GetNodeAfter(BufferImage.LineList, Link)) {
    HEX_LINE *Line = HexLineFromLink(Link);
    // Stops at the first line that does not fit whole; no line is copied in part.
    if (Done + Line->Used > Size) {
      break;
    }
    CopyMem(Bytes + Done, Line->Bytes, Line->Used);
    Done += Line->Used;
  }
}

HEX_LINE *BufferImageLineAt(INTN Count) {
  if (BufferImage.CurrentLine == nullptr) {
    return nullptr;
  }
  LIST_LINK *Link = &BufferImage.CurrentLine->Link;
  // Count is relative to CurrentLine: this loop goes down for positive values, the next one up for
  // negative values, and 0 gives CurrentLine itself.
  for (INTN Step = 0; Step < Count; Step++) {
    Link = GetNodeAfter(BufferImage.LineList, Link);
    if (IsListHeadNode(BufferImage.LineList, Link)) {
      return nullptr;
    }
  }
  for (INTN Step = 0; Step > Count; Step--) {
    Link = GetNodeBefore(BufferImage.LineList, Link);
    if (IsListHeadNode(BufferImage.LineList, Link)) {
      return nullptr;
    }
  }
  return HexLineFromLink(Link);
}

UINTN BufferImageCursorOffset() {
  return (BufferImage.Cursor.Row - 1) * HEX_LINE_BYTES + BufferImage.Cursor.Column - 1;
}

EFI_STATUS BufferImageDeleteBytes(UINTN Offset, UINTN Count, UINT8 *Out) {
  UINTN Total = BufferImageTotalSize();
  // Count is compared with Total first, so that Total - Count cannot wrap. A range outside the
  // image changes nothing, leaves Out unfilled and still gives EFI_SUCCESS.
  if (Total == 0 || Total < Count || Offset > Total - Count) {
    return EFI_SUCCESS;
  }
  UINT8 *Bytes = ImageBytes(0);
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN OldCursor = BufferImageCursorOffset();
  // Parks the cursor on the byte before the gap, which survives the deletion, so Rebuild finds a
  // line for its row.
  MoveCursorToOffset(Offset == 0 ? 0 : Offset - 1);
  if (Out != nullptr) {
    CopyMem(Out, Bytes + Offset, Count);
  }
  // The ranges may overlap, so this relies on CopyMem coping with that.
  CopyMem(Bytes + Offset, Bytes + Offset + Count, Total - Offset - Count);
  EFI_STATUS Status = Rebuild(Bytes, Total - Count);
  FreePool(Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // With 4 bytes deleted at offset 10, a cursor at 5 stays, one at 12 goes to 10 and one at 20
  // goes to 16.
  UINTN NewCursor = OldCursor < Offset            ? OldCursor
                    : OldCursor >= Offset + Count ? OldCursor - Count
                                                  : Offset;
  MoveCursorToOffset(NewCursor);
  return EFI_SUCCESS;
}

EFI_STATUS BufferImageInsertBytes(const UINT8 *Bytes, UINTN Count) {
  UINTN Position = BufferImageCursorOffset();
  UINTN Total = BufferImageTotalSize();
  BOOLEAN OnLastLine = HexIsLastLine(BufferImage.CurrentLine);
  // Taken before Rebuild frees the line. The comparison is strict because a line that becomes
  // exactly full gets an empty one below, and then more than one row changes.
  BOOLEAN LineHasRoom = OnLastLine && BufferImage.CurrentLine->Used + Count < HEX_LINE_BYTES;
  UINT8 *Image = ImageBytes(Count);
  if (Image == nullptr) {
    return EFI_SUCCESS;
  }
  MoveCursorToOffset(Position == 0 ? 0 : Position - 1);
  // The tail must move before the new bytes overwrite its place: inserting 2 bytes at offset 3 of
  // 5 first moves bytes 3 and 4 to 5 and 6.
  CopyMem(Image + Position + Count, Image + Position, Total - Position);
  CopyMem(Image + Position, Bytes, Count);
  EFI_STATUS Status = Rebuild(Image, Total + Count);
  FreePool(Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // This may be one past the last byte; if that starts a new row, the empty line added by
  // BufferImageFromBytes is there for it.
  MoveCursorToOffset(Position + Count);
  if (LineHasRoom) {
    HexDrawFlags.LineNeedsDraw = TRUE;
  } else {
    HexDrawFlags.TextNeedsDraw = TRUE;
  }
  BufferImage.Modified = TRUE;
  return EFI_SUCCESS;
}

VOID BufferImageMoveCursor(UINTN NewRow, UINTN NewColumn, BOOLEAN HighNibble) {
  // The last buffer row on screen: with 25 screen rows and TopRow 1 it is 23, shown on row 24
  // above the status bar.
  UINTN WindowEnd = BufferImage.TopRow + MainHexEditor.ScreenRows - 3;
  HEX_POSITION &Screen = BufferImage.ScreenCursor;
  if (NewRow < BufferImage.TopRow) {
    // Keeps TopRow from falling below 1: going to row 3 from screen row 10 sets screen row 4, and
    // TopRow becomes 3 - 4 + 2 = 1.
    if (Screen.Row > NewRow + 1) {
      Screen.Row = NewRow + 1;
    }
  } else if (NewRow <= WindowEnd) {
    Screen.Row = Screen.Row + NewRow - BufferImage.Cursor.Row;
  }
  // Below the window Screen.Row stays as it was and the text scrolls: row 24 on screen row 24
  // makes TopRow 2.
  BufferImage.TopRow = NewRow - Screen.Row + 2;
  // Must be computed before Cursor is overwritten.
  INTN RowsMoved = (INTN)NewRow - (INTN)BufferImage.Cursor.Row;
  BufferImage.Cursor = {NewRow, NewColumn};
  BufferImage.HighNibble = HighNibble;
  // Byte 1 gives column 10 and byte 9 column 35; the low digit is one further right.
  Screen.Column = 3 * NewColumn + (NewColumn <= 8 ? 7 : 8) + (HighNibble ? 0 : 1);
  // NewRow must have a line, or CurrentLine becomes NULL and later moves cannot find their way
  // back from it.
  BufferImage.CurrentLine = BufferImageLineAt(RowsMoved);
}

BOOLEAN BufferImageScreenToByte(UINTN ScreenColumn, UINTN *ByteColumn) {
  // The subtraction is unsigned, so ScreenColumn must not be less than kDigitsColumn.
  UINTN X = ScreenColumn - kDigitsColumn;
  if (X == kMiddleBlank) {
    *ByteColumn = 0;
    return FALSE;
  }
  if (X > kMiddleBlank) {
    X = ScreenColumn - kDigitsColumn - 1;
  }
  *ByteColumn = X / 3 + 1;
  // TRUE means the high digit. FALSE means the low digit if the byte column is set, or a blank if
  // it is 0: column 35 gives byte 9 and TRUE, 11 byte 1 and FALSE, 12 a blank.
  switch (X % 3) {
    case 0:
      return TRUE;
    case 1:
      return FALSE;
    default:
      *ByteColumn = 0;
      return FALSE;
  }
}
