// The title bar: one record in the image, set up by whichever editor runs.
#include "shell/UefiShellDebug1CommandsLib/EditorBars/TitleBar.h"

#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Holds the editor's title and draws the top row from it and the file facts passed in.
// TitleBarDraw clears the row in reverse video, then prints piece after piece where the last one
// ended, so the order of the prints is the layout. The name is padded to a fixed width to keep the
// fields behind it in place. The screen attribute found at the start is put back on both ways out.
struct TITLE_BAR {
  CHAR16 *Title;
};

constinit TITLE_BAR TitleBar = {};

// The name area: a name of up to kNameShown characters and three blanks.
constexpr UINTN kNameShown = 20;
// 17 characters and three dots make the 20 of kNameShown.
constexpr UINTN kNameCut = 17;
constexpr UINTN kNameArea = kNameShown + 3;

// The part of a path after its last '\'.
const CHAR16 *ShownName(const CHAR16 *FileName) {
  // A path without a backslash is shown whole; one that ends in a backslash gives an empty name.
  const CHAR16 *Shown = FileName;
  for (const CHAR16 *Char = FileName; *Char != u'\0'; Char++) {
    if (*Char == u'\\') {
      Shown = Char + 1;
    }
  }
  return Shown;
}

// Fills exactly 23 columns: a 5-character name gets 18 blanks, a 30-character one is cut to 17,
// then gets three dots and three blanks.
VOID DrawName(const CHAR16 *FileName) {
  const CHAR16 *Shown = ShownName(FileName);
  CHAR16 Area[kNameArea + 1];
  UINTN Length = StrLen(Shown);
  UINTN Out = 0;
  if (Length <= kNameShown) {
    for (; Out < Length; Out++) {
      Area[Out] = Shown[Out];
    }
  } else {
    for (; Out < kNameCut; Out++) {
      Area[Out] = Shown[Out];
    }
    for (UINTN Dot = 0; Dot < 3; Dot++) {
      Area[Out++] = u'.';
    }
  }
  while (Out < kNameArea) {
    Area[Out++] = u' ';
  }
  Area[Out] = u'\0';
  (VOID) ShellPrintFormatted(-1, -1, u"%s", Area);
}

}  // namespace

EFI_STATUS TitleBarSetTitle(const CHAR16 *Title) {
  Debug1FreePool(TitleBar.Title);
  TitleBar.Title = (CHAR16 *)AllocatePoolCopy(StrSize(Title), Title);
  return TitleBar.Title == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID TitleBarDestroy() {
  Debug1FreePool(TitleBar.Title);
  TitleBar.Title = nullptr;
}

VOID TitleBarDraw(const CHAR16 *FileName, UINT32 Kind, BOOLEAN ReadOnly, BOOLEAN Modified,
                  UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size) {
  UINTN Old = EditorReverseVideo();
  ClearScreenRow(1, LastColumn, LastRow);
  (VOID) ShellPrintFormatted(0, 0, u"%s ", TitleBar.Title == nullptr ? u"" : TitleBar.Title);
  // This exit keeps DrawName from being given NULL.
  if (FileName == nullptr && Kind != TitleKindMemory) {
    EditorSetAttribute(Old);
    return;
  }
  if (Kind != TitleKindMemory) {
    DrawName(FileName);
  }
  switch (Kind) {
    case TitleKindAscii:
    case TitleKindUnicode:
      (VOID) ShellPrintFormatted(-1, -1,
                                 Kind == TitleKindAscii ? u"     ASCII     " : u"     UNICODE   ");
      (VOID) ShellPrintFormatted(-1, -1, ReadOnly ? u"ReadOnly   " : u"           ");
      break;
    case TitleKindDisk:
    case TitleKindMemory:
      (VOID) ShellPrintFormatted(-1, -1, u"Offset %lX | Size %lX", (UINT64)Offset, (UINT64)Size);
      break;
    // TitleKindFile ends up here: its name is drawn, but neither a type nor an offset.
    default:
      break;
  }
  if (Modified) {
    (VOID) ShellPrintFormatted(-1, -1, u"Modified");
  }
  EditorSetAttribute(Old);
}
