// Formatted printing straight to the system table's console output.
#pragma once

#include "Base.h"

// Both return the number of characters formatted, or 0 when the console refuses the text.
// A UCS-2 format into a buffer of 8001 characters.
UINTN EFIAPI ConsolePrint(const CHAR16 *Format, ...);
// An ASCII format into a buffer of 321 UCS-2 characters.
UINTN EFIAPI ConsoleAsciiPrint(const CHAR8 *Format, ...);
