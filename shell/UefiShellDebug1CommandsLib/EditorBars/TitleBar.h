// The editors' title bar on the top row: the editor's title, the file's name, its kind and
// whether it was changed.
#pragma once

#include "Uefi/BaseType.h"

// The kinds the title bar shows: the text editor's file types and the hex editor's sources.
enum EDITOR_TITLE_KIND : UINT32 {
  TitleKindAscii = 1,
  TitleKindUnicode = 2,
  TitleKindDisk = 3,
  TitleKindMemory = 4,
  TitleKindFile = 5,
};

[[nodiscard]] EFI_STATUS TitleBarSetTitle(const CHAR16 *Title);
VOID TitleBarDestroy();

// Draws row 1 in reverse video. Offset and Size are shown for the disk and memory kinds only;
// FileName may be NULL (only the title is drawn, except for memory, which has no name).
VOID TitleBarDraw(const CHAR16 *FileName, UINT32 Kind, BOOLEAN ReadOnly, BOOLEAN Modified,
                  UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size);
