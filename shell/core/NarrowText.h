// UCS-2 text narrowed to 8-bit text, bounded by a byte count as well as by its NUL.
#pragma once

#include "Base.h"

// A zeroed pool buffer of ByteCount + 1 bytes holding the first ByteCount / 2 characters of
// Text (up to its NUL), each narrowed as "%S" narrows it; *Length receives its length. NULL
// without memory.
CHAR8 *NarrowTextCreate(const CHAR16 *Text, UINTN ByteCount, UINTN *Length);
