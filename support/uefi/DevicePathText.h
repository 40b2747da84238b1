// Device paths as text through the platform's device-path-to-text protocol, and the sort
// comparator that orders device paths by their text.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/UnicodeCollation.h"

// New pool text, or NULL when the platform has no device-path-to-text protocol.
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts);

// A SORT_COMPARE over two elements that hold device path pointers: NULL paths first, then the
// full texts compared without regard to case.
INTN EFIAPI CompareDevicePathsByText(const VOID *Buffer1, const VOID *Buffer2);
// The same with a collation protocol of the caller's choice.
INTN CompareDevicePathsByTextWith(EFI_UNICODE_COLLATION_PROTOCOL *Collation, const VOID *Buffer1,
                                  const VOID *Buffer2);
