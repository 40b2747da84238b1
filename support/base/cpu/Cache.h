// Caches and the TLB.
#pragma once

#include "Base.h"

// WBINVD.
VOID WriteBackInvalidateCaches();
// WBINVD, then CR0.CD and CR0.NW cleared.
VOID EnableCaches();
// CR0.CD set and CR0.NW cleared, then WBINVD.
VOID DisableCaches();
// CR3 reloaded with its own value.
VOID FlushTlb();
// The instruction cache follows stores on x86: only the range is checked.
VOID *InvalidateCodeCacheRange(VOID *Address, UINTN Length);
