// Reading numbers in shell words: the test the option parser uses to tell -5 from an option,
// and the conversions commands apply to option values and positional words.
#pragma once

#include "Uefi/BaseType.h"

BOOLEAN IsHexDigitChar(CHAR16 Char);

// TimeNumbers also accepts ':' (a time zone such as -08:00).
BOOLEAN ShellTextIsHexOrDecimal(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace,
                                BOOLEAN TimeNumbers);

// Without Value, a text that converts gives EFI_NOT_FOUND: the question "is it a number".
// Overflow of 64 bits is EFI_DEVICE_ERROR; a negative number is EFI_INVALID_PARAMETER.
[[nodiscard]] EFI_STATUS ShellTextToUint64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex,
                                           BOOLEAN StopAtSpace);

// All bits set when the text is no number.
UINTN ShellTextToUintn(const CHAR16 *String);

// TRUE for an unsigned number, or one with a leading '-'.
BOOLEAN ShellTextIsNumber(const CHAR16 *String, BOOLEAN ForceHex);
