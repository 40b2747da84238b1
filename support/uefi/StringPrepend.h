// Growing a pool string to the left.
#pragma once

#include "Base.h"

// Puts Source in front of the pool string *Destination (or NULL), whose buffer has *CurrentSize
// bytes, growing the buffer in steps of twice Source's size; NULL when the pool is exhausted.
CHAR16 *StrPrependGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source);
