// The editors' status bar on the bottom row: the cursor's place, a message, the insert mode and
// the help key. A message stays until the next redraw that brings no new one.
#pragma once

#include "Uefi/BaseType.h"

// The status bar must be drawn again: both editors set it for every key.
extern BOOLEAN StatusNeedsDraw;

// Row and Column for StatusBarDraw when no position is shown.
inline constexpr UINTN kStatusBarNoPosition = (UINTN)-1;

// Empties the message and marks the bar for drawing, as an editor's start does.
[[nodiscard]] EFI_STATUS StatusBarInit();
// A new message; the old one is freed also when the copy cannot be made.
[[nodiscard]] EFI_STATUS StatusBarSetText(const CHAR16 *Text);
// The message now set, never NULL.
const CHAR16 *StatusBarGetText();
VOID StatusBarDestroy();

VOID StatusBarDraw(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, BOOLEAN InsertMode);
