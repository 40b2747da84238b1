// Decimal and hexadecimal text to 64-bit numbers.
#pragma once

#include "Base.h"

// Leading blanks, tabs and zeros are skipped. EndPointer (optional) receives the first character
// not taken; on overflow Data is 2^64 - 1 and the status RETURN_UNSUPPORTED.
[[nodiscard]] RETURN_STATUS StrDecimalToUintnS(const CHAR16 *String, const CHAR16 **EndPointer,
                                               UINTN *Data);
[[nodiscard]] RETURN_STATUS AsciiStrDecimalToUintnS(const CHAR8 *String, const CHAR8 **EndPointer,
                                                    UINTN *Data);

// As above in base 16, either case, with an optional "0x" or "0X" after a zero.
[[nodiscard]] RETURN_STATUS StrHexToUint64S(const CHAR16 *String, UINT64 *Data);
[[nodiscard]] RETURN_STATUS AsciiStrHexToUint64S(const CHAR8 *String, UINT64 *Data);
[[nodiscard]] RETURN_STATUS AsciiStrHexToUintnS(const CHAR8 *String, const CHAR8 **EndPointer,
                                                UINTN *Data);
// The UCS-2 form with an end pointer, for the IPv6 text's groups.
[[nodiscard]] RETURN_STATUS InternalStrHexToUintnS(const CHAR16 *String, const CHAR16 **EndPointer,
                                                   UINTN *Data);
