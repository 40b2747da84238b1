// The display width of console text with its narrow and wide marks.
#pragma once

#include "Base.h"

// Twice the number of columns String takes (0 for NULL). The marks NARROW_CHAR and WIDE_CHAR
// take no column and make the characters after them one or two columns wide; a string starts
// narrow. With LimitLen TRUE the walk stops at the first character that takes the count past
// MaxWidth columns and stores that character's index in *Offset.
UINTN ConsoleStringWidth(const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset);
