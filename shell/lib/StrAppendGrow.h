// A growing pool string.
#pragma once

#include "Uefi/BaseType.h"

// Appends Count characters of Source (0: all of it) to *Destination, growing it in steps of
// 4 x Count bytes while *CurrentSize tracks its size; without CurrentSize, *Destination must be
// NULL and gets a buffer of just the source. Returns the string, or NULL when memory ran out
// (*Destination is then as it was).
CHAR16 *StrAppendGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count);
