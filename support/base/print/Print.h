// The format engine: format strings and 64-bit argument slots to ASCII or UCS-2 text.
#pragma once

#include "Base.h"

inline constexpr UINTN PRINT_OUTPUT_WIDE = 0x40;
inline constexpr UINTN PRINT_FORMAT_WIDE = 0x100;
inline constexpr UINTN PRINT_COUNT_ONLY = 0x2000;
inline constexpr UINTN PRINT_ZERO_PAD = 0x20;
inline constexpr UINTN PRINT_RADIX_HEX = 0x80;
inline constexpr UINTN PRINT_SCRATCH_CHARS = 38;

// Buffer and Format are byte addresses; Flags say whether each holds ASCII or UCS-2 text.
UINTN PrintFormatEngine(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format,
                        VA_LIST Arguments);
UINTN EFIAPI AsciiBufferPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                              ...);
UINTN UnicodeBufferPrintVa(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                           VA_LIST Arguments);
UINTN EFIAPI UnicodeBufferPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                                ...);
UINTN EFIAPI PrintFormatEngineArgs(CHAR8 *Buffer, const CHAR8 *Format, ...);
[[nodiscard]] RETURN_STATUS UnicodeNumberToStringS(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags,
                                                   INT64 Value, UINTN Width);
