// The line list of the file buffer: making, finding, joining and freeing lines, and the buffer's
// start and end.
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorFileName.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

// Keeps the text being edited as a circular list whose head is a pool node of its own; the lines
// on it are records that own their text. FileBufferInit must come first, because FileBufferNewLine
// links onto that head. Loading empties the list and refills it, and FileBufferCleanup frees
// lines, head and names. The current line and the cursor's row must agree, since FileBufferLineAt
// counts from the current line and not from the top.
constinit FILE_BUFFER FileBuffer = {};
constinit FILE_BUFFER FileBufferSnapshot = {};
constinit BOOLEAN FirstDraw = FALSE;
constinit BOOLEAN TextNeedsDraw = FALSE;
constinit BOOLEAN LineNeedsDraw = FALSE;
constinit BOOLEAN MouseNeedsDraw = FALSE;
constinit BOOLEAN MouseActed = FALSE;
constinit TEXT_LINE *ClipboardLine = nullptr;

namespace {

VOID StartValues(FILE_BUFFER *Buffer) {
  *Buffer = {};
  Buffer->FileType = FileTypeUnicode;
  Buffer->InsertMode = TRUE;
  // Positions are {row, column}, counted from 1. Text row 1 appears on screen row 2.
  Buffer->ScreenCursor = {2, 1};
  Buffer->Cursor = {1, 1};
  Buffer->MouseCell = {2, 1};
  // The first load sets (1, 1).
  Buffer->TopLeft = {2, 1};
}

}  // namespace

EFI_STATUS FileBufferInit() {
  StartValues(&FileBuffer);
  StartValues(&FileBufferSnapshot);
  FileBuffer.LineList = (LIST_LINK *)AllocateZeroedPool(sizeof(LIST_LINK));
  if (FileBuffer.LineList == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(FileBuffer.LineList);
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferCleanup() {
  // The head is still null when InitEditor stopped before FileBufferInit, or when its allocation
  // failed.
  if (FileBuffer.LineList != nullptr) {
    FileBufferFreeLines();
    FreePool(FileBuffer.LineList);
  }
  Debug1FreePool(FileBuffer.FileName);
  Debug1FreePool(FileBufferSnapshot.FileName);
  FileBuffer = {};
  FileBufferSnapshot = {};
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferSetName(const CHAR16 *Name) {
  if (!IsValidEditorFileName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  // Copying before the old name is freed keeps that name intact when memory runs out.
  auto *Copy = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Debug1FreePool(FileBuffer.FileName);
  FileBuffer.FileName = Copy;
  return EFI_SUCCESS;
}

// Steps back from the embedded link to its record. The list head has no record around it, so
// compare a link with the head before passing it here.
TEXT_LINE *TextLineOf(LIST_LINK *Link) { return CR(Link, TEXT_LINE, Link, TEXT_LINE_SIGNATURE); }

// Links the line in only after both allocations succeed, so a failure leaves list and count
// unchanged. The new line holds a lone NUL with Length 0.
TEXT_LINE *FileBufferNewLine() {
  auto *Line = (TEXT_LINE *)AllocateZeroedPool(sizeof(TEXT_LINE));
  if (Line == nullptr) {
    return nullptr;
  }
  Line->Signature = TEXT_LINE_SIGNATURE;
  Line->Text = (CHAR16 *)AllocateZeroedPool(sizeof(CHAR16));
  if (Line->Text == nullptr) {
    FreePool(Line);
    return nullptr;
  }
  InsertNodeAtTail(FileBuffer.LineList, &Line->Link);
  FileBuffer.LineCount++;
  if (FileBuffer.FirstLine == nullptr) {
    FileBuffer.FirstLine = Line;
  }
  return Line;
}

// Does not unlink: the line must be off its list already.
VOID TextLineFree(TEXT_LINE *Line) {
  if (Line != nullptr) {
    Debug1FreePool(Line->Text);
    FreePool(Line);
  }
}

VOID FileBufferFreeLines() {
  while (!IsListEmpty(FileBuffer.LineList)) {
    LIST_LINK *Link = GetFirstNode(FileBuffer.LineList);
    RemoveListNode(Link);
    TextLineFree(TextLineOf(Link));
  }
  FileBuffer.FirstLine = nullptr;
  FileBuffer.CurrentLine = nullptr;
  FileBuffer.LineCount = 0;
}

// Walks Count lines from the current one: at row 5, -2 gives row 3 and 0 gives row 5 itself.
// Reaching the head means the text ended, which gives null.
TEXT_LINE *FileBufferLineAt(INTN Count) {
  if (FileBuffer.CurrentLine == nullptr) {
    return nullptr;
  }
  LIST_LINK *Link = &FileBuffer.CurrentLine->Link;
  for (INTN Step = 0; Step < (Count > 0 ? Count : -Count); Step++) {
    Link = Count > 0 ? Link->ForwardLink : Link->BackLink;
    if (Link == FileBuffer.LineList) {
      return nullptr;
    }
  }
  return TextLineOf(Link);
}

// Column counts from 1 and must lie within 1 to Length. For "abcd" and Column 2, 4 - 2 + 1 = 3
// characters ("cd" and the NUL) move from index 2 to 1, leaving "acd".
VOID LineDeleteChar(TEXT_LINE *Line, UINTN Column) {
  // The rest of the line moves left, its NUL with it.
  CopyMem(Line->Text + Column - 1, Line->Text + Column,
          (Line->Length - Column + 1) * sizeof(CHAR16));
  Line->Length--;
}

// Next keeps its record, with null Text, for the caller to unlink and free. There is no status: a
// null Line->Text afterwards means the allocation failed.
VOID LineAppend(TEXT_LINE *Line, TEXT_LINE *Next) {
  UINTN Length = Line->Length + Next->Length;
  auto *Joined = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  if (Joined != nullptr) {
    CopyMem(Joined, Line->Text, Line->Length * sizeof(CHAR16));
    CopyMem(Joined + Line->Length, Next->Text, Next->Length * sizeof(CHAR16));
  }
  Debug1FreePool(Line->Text);
  Debug1FreePool(Next->Text);
  Next->Text = nullptr;
  Line->Text = Joined;
  Line->Length = Joined == nullptr ? 0 : Length;
  Line->Capacity = Line->Length;
}
