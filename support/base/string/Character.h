// Single characters: upper case and hexadecimal digits.
#pragma once

#include "Base.h"

// "a" to "z" become "A" to "Z"; every other character is returned unchanged.
CHAR16 WideCharToUpper(CHAR16 Char);
BOOLEAN IsWideHexDigit(CHAR16 Char);
BOOLEAN IsAsciiHexDigit(CHAR8 Char);
// 0 to 15; the caller has checked that Char is a hexadecimal digit.
UINTN WideHexCharToValue(CHAR16 Char);
UINTN AsciiHexCharToValue(CHAR8 Char);
