// Plain NUL-terminated strings: UCS-2 (on 2-byte-aligned addresses) and ASCII.
#pragma once

#include "Base.h"

// The longest string the routines accept without an assertion, in characters. The names are
// those that the assertion texts print.
inline constexpr UINTN _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength = 1000000;
inline constexpr UINTN _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength = 1000000;

UINTN StrLen(const CHAR16 *String);
// The bytes of String including its NUL.
UINTN StrSize(const CHAR16 *String);
UINTN AsciiStrLen(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);

// The difference of the first unequal characters, taken as unsigned values; 0 when equal.
INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString);
// As StrCompare over at most Length characters.
INTN StrnCompare(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
INTN AsciiStrCompare(const CHAR8 *FirstString, const CHAR8 *SecondString);
INTN AsciiStrnCompare(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length);
// As AsciiStrCompare with "a" to "z" folded to upper case first.
INTN AsciiStrCompareNoCase(const CHAR8 *FirstString, const CHAR8 *SecondString);

// The first position of String where all of SearchString matches, or nullptr; String itself
// for an empty SearchString.
CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString);
