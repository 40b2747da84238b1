// The hex editor's model of the bytes being edited: 16-byte lines in a list, the cursor in
// buffer and screen coordinates, and the source the bytes came from (a file, blocks of a disk
// or a range of memory). One instance of everything exists; the editor's start resets it.
#pragma once

#include "Protocol/CpuIo2.h"
#include "Uefi/BaseType.h"
#include "Uefi/ListLink.h"

inline constexpr UINT32 HEX_LINE_SIGNATURE = 0x6C6C6565;  // 'eell'
inline constexpr UINTN HEX_LINE_BYTES = 16;

struct HEX_LINE {
  UINT32 Signature;
  UINT8 Bytes[HEX_LINE_BYTES];
  UINTN Used;
  LIST_LINK Link;
};

enum HEX_SOURCE_TYPE : UINT32 {
  HexSourceNone = 0,
  HexSourceDisk = 3,
  HexSourceMemory = 4,
  HexSourceFile = 5,
};
static_assert(sizeof(HEX_SOURCE_TYPE) == 4);

// 1-based screen or buffer coordinates.
struct HEX_POSITION {
  UINTN Row;
  UINTN Column;
};

struct HEX_FILE_IMAGE {
  CHAR16 *FileName;
  UINTN Size;
  BOOLEAN ReadOnly;
};

struct HEX_DISK_IMAGE {
  CHAR16 *DeviceName;
  UINTN BlockSize;
  UINTN BlockCount;
  UINTN FirstBlock;
};

struct HEX_MEM_IMAGE {
  EFI_CPU_IO2_PROTOCOL *CpuIo;
  UINTN Address;
  UINTN Length;
};

struct HEX_BUFFER_IMAGE {
  LIST_LINK *LineList;
  HEX_LINE *FirstLine;
  UINTN LineCount;
  HEX_LINE *CurrentLine;
  HEX_POSITION ScreenCursor;
  HEX_POSITION MouseCell;
  HEX_POSITION Cursor;
  UINTN TopRow;
  BOOLEAN HighNibble;
  BOOLEAN Modified;
  HEX_SOURCE_TYPE SourceType;
  HEX_FILE_IMAGE *FileImage;
  HEX_DISK_IMAGE *DiskImage;
  HEX_MEM_IMAGE *MemImage;
};

// The state at the start of the current pass of the key loop; drawing compares with it.
struct HEX_BUFFER_IMAGE_SNAPSHOT {
  HEX_POSITION MouseCell;
  HEX_POSITION Cursor;
  UINTN TopRow;
  BOOLEAN HighNibble;
  BOOLEAN Modified;
  HEX_SOURCE_TYPE SourceType;
  UINTN SelectStart;
  UINTN SelectEnd;
  BOOLEAN ReadOnly;
  HEX_FILE_IMAGE FileImage;
  HEX_DISK_IMAGE DiskImage;
  HEX_MEM_IMAGE MemImage;
};

struct HEX_CLIPBOARD {
  UINT8 *Buffer;
  UINTN Size;
};

// What must be drawn in the next refresh.
struct HEX_DRAW_FLAGS {
  BOOLEAN FirstDraw;
  BOOLEAN TextNeedsDraw;
  BOOLEAN LineNeedsDraw;
  BOOLEAN MouseNeedsDraw;
  BOOLEAN MouseActed;
};

extern HEX_BUFFER_IMAGE BufferImage;
extern HEX_FILE_IMAGE FileImage;
extern HEX_DISK_IMAGE DiskImage;
extern HEX_MEM_IMAGE MemImage;
extern HEX_BUFFER_IMAGE_SNAPSHOT BufferImageSnapshot;
extern HEX_CLIPBOARD ClipBoard;
extern HEX_DRAW_FLAGS HexDrawFlags;

// The editor's start values for all of the above, with a new empty line list.
[[nodiscard]] EFI_STATUS BufferImageInit();
// Frees lines, list head, names (also the snapshot's) and the clipboard.
[[nodiscard]] EFI_STATUS BufferImageCleanup();

// Lines.
[[nodiscard]] EFI_STATUS BufferImageFreeLines();
HEX_LINE *BufferImageNewLine();
UINTN BufferImageTotalSize();
[[nodiscard]] EFI_STATUS BufferImageFromBytes(const UINT8 *Bytes, UINTN Size);
VOID BufferImageToBytes(UINT8 *Bytes, UINTN Size);
HEX_LINE *BufferImageLineAt(INTN Count);
HEX_LINE *HexLineFromLink(LIST_LINK *Link);
BOOLEAN HexIsLastLine(const HEX_LINE *Line);

// Byte operations at 0-based offsets.
[[nodiscard]] EFI_STATUS BufferImageDeleteBytes(UINTN Offset, UINTN Count, UINT8 *Out);
[[nodiscard]] EFI_STATUS BufferImageInsertBytes(const UINT8 *Bytes, UINTN Count);

// The cursor.
VOID BufferImageMoveCursor(UINTN NewRow, UINTN NewColumn, BOOLEAN HighNibble);
// The cursor's 0-based byte offset.
UINTN BufferImageCursorOffset();
BOOLEAN BufferImageScreenToByte(UINTN ScreenColumn, UINTN *ByteColumn);
