// The image's Unicode collation 2 protocol and the case-insensitive string comparator over it.
#pragma once

#include "Protocol/UnicodeCollation.h"

// Located at the first call and kept once found; a failed lookup is an assertion and NULL.
EFI_UNICODE_COLLATION_PROTOCOL *LocateUnicodeCollation2();

// A SORT_COMPARE over two elements that hold UCS-2 string pointers: StriColl of the strings.
INTN EFIAPI CompareStringsNoCase(const VOID *String1, const VOID *String2);
