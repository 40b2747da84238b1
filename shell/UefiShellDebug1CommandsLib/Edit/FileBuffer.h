// The text editor's model of its file: the lines as a list of TEXT_LINE records, the encoding
// and line ends, the cursor in file and screen coordinates (1-based, as the bars), and the flags
// that say what to draw again. The editor's loop and commands (MainTextEditor) drive it.
#pragma once

#include "Uefi/BaseType.h"
#include "Uefi/ListLink.h"

inline constexpr UINT32 TEXT_LINE_SIGNATURE = SIGNATURE_32('e', 'e', 'l', 'l');

enum TEXT_LINE_END : UINT32 {
  LineEndNone = 0,  // made in the editor, or the file's last line
  LineEndLf = 1,
  LineEndCr = 2,
  LineEndCrLf = 3,
  LineEndLfCr = 4,
};

enum TEXT_FILE_TYPE : UINT32 {
  FileTypeAscii = 1,
  FileTypeUnicode = 2,
};

struct TEXT_LINE {
  UINT32 Signature;
  CHAR16 *Text;  // Length characters and a NUL, room for Capacity + 1
  UINTN Length;  // without the line end
  UINTN Capacity;
  TEXT_LINE_END LineEnd;
  LIST_LINK Link;
};

struct EDITOR_POSITION {
  UINTN Row;
  UINTN Column;
  bool operator==(const EDITOR_POSITION &) const = default;
};

// TopLeft is always Cursor - ScreenCursor + (2, 1): the file row on screen row 2, the file
// column in screen column 1.
struct FILE_BUFFER {
  CHAR16 *FileName;
  TEXT_FILE_TYPE FileType;
  LIST_LINK *LineList;
  TEXT_LINE *FirstLine;
  UINTN LineCount;
  EDITOR_POSITION ScreenCursor;
  EDITOR_POSITION Cursor;
  EDITOR_POSITION MouseCell;
  EDITOR_POSITION TopLeft;
  BOOLEAN Modified;
  BOOLEAN InsertMode;
  BOOLEAN ReadOnly;
  TEXT_LINE *CurrentLine;
};

extern FILE_BUFFER FileBuffer;
// What the buffer was at the start of the key loop's pass: the drawing compares against it.
extern FILE_BUFFER FileBufferSnapshot;
// The redraw flags.
extern BOOLEAN FirstDraw;
extern BOOLEAN TextNeedsDraw;
extern BOOLEAN LineNeedsDraw;
extern BOOLEAN MouseNeedsDraw;
extern BOOLEAN MouseActed;

// The start values of buffer and snapshot, with an empty line list.
[[nodiscard]] EFI_STATUS FileBufferInit();
// Frees the lines, the list, the name and the snapshot's name.
[[nodiscard]] EFI_STATUS FileBufferCleanup();

[[nodiscard]] EFI_STATUS FileBufferSetName(const CHAR16 *Name);
TEXT_LINE *FileBufferNewLine();
VOID FileBufferFreeLines();
TEXT_LINE *FileBufferLineAt(INTN Count);
TEXT_LINE *TextLineOf(LIST_LINK *Link);
VOID LineDeleteChar(TEXT_LINE *Line, UINTN Column);
VOID LineAppend(TEXT_LINE *Line, TEXT_LINE *Next);

VOID FileBufferMoveCursor(UINTN NewRow, UINTN NewColumn);
VOID FileBufferCursorRight();
VOID FileBufferCursorLeft();

[[nodiscard]] EFI_STATUS FileBufferLoad(const CHAR16 *Name, BOOLEAN Recover);
[[nodiscard]] EFI_STATUS FileBufferSave(const CHAR16 *Name);

// The key loop's edits.
[[nodiscard]] EFI_STATUS FileBufferTypeChar(CHAR16 Char);
[[nodiscard]] EFI_STATUS FileBufferBackspace();
[[nodiscard]] EFI_STATUS FileBufferDelete();
[[nodiscard]] EFI_STATUS FileBufferEnter();

// The clipboard line belongs to the editor; a cut replaces it.
extern TEXT_LINE *ClipboardLine;
[[nodiscard]] EFI_STATUS FileBufferCutLine();
[[nodiscard]] EFI_STATUS FileBufferPasteLine();
VOID TextLineFree(TEXT_LINE *Line);

[[nodiscard]] EFI_STATUS FileBufferFind(const CHAR16 *Text, UINTN Offset);
[[nodiscard]] EFI_STATUS FileBufferReplaceAtCursor(const CHAR16 *Search, const CHAR16 *Replace);
[[nodiscard]] EFI_STATUS FileBufferReplaceAll(const CHAR16 *Search, const CHAR16 *Replace);

[[nodiscard]] EFI_STATUS FileBufferTakeSnapshot();
VOID FileBufferDraw();
VOID FileBufferDrawLine(const TEXT_LINE *Line, UINTN Row);
VOID FileBufferDrawMouse();
VOID EditorPlaceCursor();
