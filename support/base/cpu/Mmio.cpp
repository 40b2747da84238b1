// Memory-mapped registers over the build's load and store.
#include "support/base/cpu/Mmio.h"

#include "support/base/cpu/MmioInstructions.h"
#include "support/base/debug/Debug.h"

UINT32 ReadMmio32(UINTN Address) {
  ASSERT((Address & 3) == 0);
  return InternalMmioRead32(Address);
}

UINT32 WriteMmio32(UINTN Address, UINT32 Value) {
  ASSERT((Address & 3) == 0);
  InternalMmioWrite32(Address, Value);
  return Value;
}
