// Caches and the TLB over the control registers.
#include "support/base/cpu/Cache.h"

#include "support/base/cpu/ControlRegisters.h"
#include "support/base/debug/Debug.h"

VOID EnableCaches() {
  // Lines cached while caching was off must not outlive the switch.
  WriteBackInvalidateCaches();
  WriteCr0(ReadCr0() & ~(CR0_CACHE_DISABLE | CR0_NOT_WRITE_THROUGH));
}

VOID DisableCaches() {
  // Caching stops first, so nothing refills the caches after the flush.
  WriteCr0((ReadCr0() | CR0_CACHE_DISABLE) & ~CR0_NOT_WRITE_THROUGH);
  WriteBackInvalidateCaches();
}

VOID FlushTlb() { WriteCr3(ReadCr3()); }

VOID *InvalidateCodeCacheRange(VOID *Address, UINTN Length) {
  if (Length != 0) {
    ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Address));
  }
  return Address;
}
