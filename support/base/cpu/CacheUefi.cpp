// The cache flush on the real processor.
#include "support/base/cpu/Cache.h"

VOID WriteBackInvalidateCaches() { __asm__ volatile("wbinvd" : : : "memory"); }
