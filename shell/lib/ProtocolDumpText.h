// What the protocol dumps share: the protocol on the handle, the package's formats, and a text
// that grows by formatted pieces and is dropped whole when one cannot be added.
#pragma once

#include "Uefi/HiiPackages.h"

// The protocol's interface (get-protocol, the image as agent), or NULL.
VOID *DumpOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);

// A pool copy of a dump format of the handle-parsing package, or NULL.
CHAR16 *DumpFormat(EFI_STRING_ID Id);

// Appends the formatted text to *Text (NULL starts it). On failure *Text is freed and NULL.
BOOLEAN EFIAPI DumpAppend(CHAR16 **Text, const CHAR16 *Format, ...);
// The same with a format of the package (the id is a UINTN: the last named parameter of a
// variadic function must not be promoted).
BOOLEAN EFIAPI DumpAppendId(CHAR16 **Text, UINTN Id, ...);

// A pool copy of String, or NULL.
CHAR16 *DumpCopy(const CHAR16 *String);
