// A UCS-2 string with formatted text appended, in a new pool buffer.
#pragma once

#include "Base.h"

// A new pool string: String (or nothing, when NULL) followed by the formatted text; NULL
// without memory. String itself is left to the caller.
CHAR16 *StrCatVPrint(CHAR16 *String, const CHAR16 *FormatString, VA_LIST Arguments);
CHAR16 *EFIAPI StrCatPrint(CHAR16 *String, const CHAR16 *FormatString, ...);
