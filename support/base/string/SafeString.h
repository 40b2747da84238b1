// Bounded ("S") strings: length, overlap, copy, append and the ASCII <-> UCS-2 conversions.
// Sizes are in characters. A call that fails a check returns its status and writes nothing.
#pragma once

#include "Base.h"

// The largest buffer size and the longest string these routines accept, in characters.
inline constexpr UINTN RSIZE_MAX = 1000000;
inline constexpr UINTN ASCII_RSIZE_MAX = 1000000;

UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);

// Byte ranges [Base, Base + Size).
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2);
// Ranges in characters; TRUE when they do not overlap.
BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2,
                                       UINTN Size2);
BOOLEAN InternalSafeStringNoAsciiStrOverlap(const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2,
                                            UINTN Size2);

[[nodiscard]] RETURN_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
[[nodiscard]] RETURN_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                     UINTN Length);
[[nodiscard]] RETURN_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
[[nodiscard]] RETURN_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                                     UINTN Length);
[[nodiscard]] RETURN_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
[[nodiscard]] RETURN_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);

[[nodiscard]] RETURN_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination,
                                                  UINTN DestMax);
// Every character must be below 0x100; it is stored as its low byte.
[[nodiscard]] RETURN_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination,
                                                  UINTN DestMax);
