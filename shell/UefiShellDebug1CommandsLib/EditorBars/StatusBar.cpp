// The status bar: one record in the image, set up by whichever editor runs.
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"

#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

// Holds the message and draws it with the cursor position and insert mode on the bottom row. Two
// flags decide the work: StatusChanged says a new message waits, StatusNeedsDraw that a redraw was
// asked for. StatusBarDraw clears both, so a message is drawn once as new and is emptied by the
// next requested redraw.
constinit BOOLEAN StatusNeedsDraw = FALSE;

namespace {

struct STATUS_BAR {
  CHAR16 *StatusText;
  BOOLEAN StatusChanged;
};

constinit STATUS_BAR StatusBar = {};

// The mode and help box ends this many columns left of the right edge.
constexpr UINTN kModeBoxWidth = 20;

}  // namespace

EFI_STATUS StatusBarInit() {
  StatusNeedsDraw = TRUE;
  StatusBarDestroy();
  StatusBar.StatusChanged = FALSE;
  return StatusBarSetText(u"");
}

// The old message is freed before Text is copied, so Text must not point into it. When the copy
// fails, the pointer is NULL and StatusBarGetText gives an empty string.
EFI_STATUS StatusBarSetText(const CHAR16 *Text) {
  StatusBar.StatusChanged = TRUE;
  Debug1FreePool(StatusBar.StatusText);
  StatusBar.StatusText = (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text);
  return StatusBar.StatusText == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

const CHAR16 *StatusBarGetText() {
  return StatusBar.StatusText == nullptr ? u"" : StatusBar.StatusText;
}

VOID StatusBarDestroy() {
  Debug1FreePool(StatusBar.StatusText);
  StatusBar.StatusText = nullptr;
}

VOID StatusBarDraw(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, BOOLEAN InsertMode) {
  // With neither flag set nothing is drawn; with only StatusNeedsDraw set, the message already
  // shown is replaced by an empty one first.
  if (!StatusBar.StatusChanged) {
    if (!StatusNeedsDraw) {
      return;
    }
    (VOID) StatusBarSetText(u"");
  }
  EditorShowCursor(FALSE);
  UINTN Old = EditorReverseVideo();
  ClearScreenRow(LastRow, LastColumn, LastRow);
  if (Row == kStatusBarNoPosition && Column == kStatusBarNoPosition) {
    (VOID) ShellPrintFormatted(0, (INT32)(LastRow - 1), u"  %s", StatusBarGetText());
  } else {
    (VOID) ShellPrintFormatted(0, (INT32)(LastRow - 1), u" %d,%d       %s", (INT32)Row,
                               (INT32)Column, StatusBarGetText());
  }
  (VOID) ShellPrintFormatted((INT32)(LastColumn - kModeBoxWidth - 1), (INT32)(LastRow - 1),
                             u"|%s|   Help: Ctrl-E", InsertMode ? u"INS" : u"OVR");
  EditorSetAttribute(Old);
  EditorShowCursor(TRUE);
  StatusNeedsDraw = FALSE;
  StatusBar.StatusChanged = FALSE;
}
