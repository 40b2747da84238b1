// Drawing on the console as both full-screen editors do: positions are 1-based (row 1 is the top
// row), blanking one row without touching the bottom-right cell, and reverse video.
#pragma once

#include "Uefi/BaseType.h"

// Blanks Row (row 0 counts as row 1) over columns 1 to LastColumn, or to LastColumn - 1 on the
// bottom row: writing the bottom-right cell would scroll the console.
VOID ClearScreenRow(UINTN Row, UINTN LastColumn, UINTN LastRow);

// The console's attribute with foreground and background swapped (the background keeps only the
// low three bits of the old foreground, as backgrounds have no bright colours).
UINTN EditorReverseAttribute(UINTN Attribute);

// Switches the console to the reverse of its current attribute; gives the attribute to put back.
UINTN EditorReverseVideo();
VOID EditorSetAttribute(UINTN Attribute);
// Shows or hides the console cursor; moves it to (Column, Row), 1-based.
VOID EditorShowCursor(BOOLEAN Visible);
VOID EditorMoveCursor(UINTN Column, UINTN Row);
