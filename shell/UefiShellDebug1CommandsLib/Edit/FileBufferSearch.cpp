// Searching the buffer forward from the cursor, and replacing the match at the cursor or every
// match from the cursor to the end. Lines are searched by their length: a NUL from a file is a
// character like any other.
#include "shell/UefiShellDebug1CommandsLib/Edit/FileBuffer.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// The index of the first match of Text (Count characters) in Line at or after From, or -1.
INTN FindIn(const TEXT_LINE *Line, UINTN From, const CHAR16 *Text, UINTN Count) {
  for (UINTN Index = From; Index + Count <= Line->Length; Index++) {
    if (CompareMem(Line->Text + Index, Text, Count * sizeof(CHAR16)) == 0) {
      return (INTN)Index;
    }
  }
  return -1;
}

// Replaces SearchCount characters at Index of Line by the replacement.
[[nodiscard]] EFI_STATUS ReplaceIn(TEXT_LINE *Line, UINTN Index, UINTN SearchCount,
                                   const CHAR16 *Replace, UINTN ReplaceCount) {
  if (ReplaceCount > SearchCount) {
    UINTN Length = Line->Length + (ReplaceCount - SearchCount);
    if (Length >= Line->Capacity) {
      auto *Grown = (CHAR16 *)ResizePool((Line->Capacity + 1) * sizeof(CHAR16),
                                         (Length + 1) * sizeof(CHAR16), Line->Text);
      if (Grown == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      Line->Text = Grown;
      Line->Capacity = Length;
    }
  }
  // The tail after the match, NUL included, moves to its new place.
  CopyMem(Line->Text + Index + ReplaceCount, Line->Text + Index + SearchCount,
          (Line->Length - Index - SearchCount + 1) * sizeof(CHAR16));
  CopyMem(Line->Text + Index, Replace, ReplaceCount * sizeof(CHAR16));
  Line->Length = Line->Length + ReplaceCount - SearchCount;
  return EFI_SUCCESS;
}

UINTN StartInCurrentLine(UINTN Offset) {
  UINTN Index = FileBuffer.Cursor.Column - 1 + Offset;
  return Index > FileBuffer.CurrentLine->Length ? FileBuffer.CurrentLine->Length : Index;
}

}  // namespace

EFI_STATUS FileBufferFind(const CHAR16 *Text, UINTN Offset) {
  UINTN Count = StrLen(Text);
  UINTN Row = FileBuffer.Cursor.Row;
  TEXT_LINE *Line = FileBuffer.CurrentLine;
  INTN Found = FindIn(Line, StartInCurrentLine(Offset), Text, Count);
  for (LIST_LINK *Link = Line->Link.ForwardLink; Found < 0 && Link != FileBuffer.LineList;
       Link = Link->ForwardLink) {
    Row++;
    Found = FindIn(TextLineOf(Link), 0, Text, Count);
  }
  if (Found < 0) {
    return EFI_NOT_FOUND;
  }
  FileBufferMoveCursor(Row, (UINTN)Found + 1);
  FileBufferDraw();
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferReplaceAtCursor(const CHAR16 *Search, const CHAR16 *Replace) {
  EFI_STATUS Status = ReplaceIn(FileBuffer.CurrentLine, FileBuffer.Cursor.Column - 1,
                                StrLen(Search), Replace, StrLen(Replace));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LineNeedsDraw = TRUE;
  FileBuffer.Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferReplaceAll(const CHAR16 *Search, const CHAR16 *Replace) {
  UINTN SearchCount = StrLen(Search);
  UINTN ReplaceCount = StrLen(Replace);
  UINTN From = StartInCurrentLine(0);
  for (LIST_LINK *Link = &FileBuffer.CurrentLine->Link; Link != FileBuffer.LineList;
       Link = Link->ForwardLink) {
    TEXT_LINE *Line = TextLineOf(Link);
    for (INTN Found = FindIn(Line, From, Search, SearchCount); Found >= 0;
         Found = FindIn(Line, From, Search, SearchCount)) {
      EFI_STATUS Status = ReplaceIn(Line, (UINTN)Found, SearchCount, Replace, ReplaceCount);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // The inserted text is not searched again.
      From = (UINTN)Found + ReplaceCount;
    }
    From = 0;
  }
  FileBuffer.Modified = TRUE;
  TextNeedsDraw = TRUE;
  FileBufferDraw();
  return EFI_SUCCESS;
}
