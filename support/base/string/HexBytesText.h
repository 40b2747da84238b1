// Hexadecimal text to bytes and the registry-format text of a GUID to an EFI_GUID.
#pragma once

#include "Base.h"

// Length characters (even) to Length / 2 bytes, two digits a byte, the high nibble first.
// MaxBufferSize is in bytes.
[[nodiscard]] RETURN_STATUS StrHexToBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer,
                                          UINTN MaxBufferSize);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; characters after the 36th are not looked at.
[[nodiscard]] RETURN_STATUS StrToGuid(const CHAR16 *String, GUID *Guid);
