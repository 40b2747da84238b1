// Copying memory blocks, overlapping ones included.
// In the shell a failed assertion returns; a null block, or one that wraps around the address
// space, is then left untouched.
#include "support/base/debug/Debug.h"
#include "support/base/memory/AddressSpace.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/MemoryWorker.h"

namespace {

// Out of line, so that the copy itself saves no registers for the report.
[[gnu::noinline, gnu::cold]] VOID ReportWrap(VOID *DestinationBuffer, const VOID *SourceBuffer,
                                             UINTN Length) {
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));
}

}  // namespace

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  if (!BlockFitsInAddressSpace((UINTN)DestinationBuffer, Length) ||
      !BlockFitsInAddressSpace((UINTN)SourceBuffer, Length)) [[unlikely]] {
    ReportWrap(DestinationBuffer, SourceBuffer, Length);
    return DestinationBuffer;
  }
  if (DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  CopyMemWorker(DestinationBuffer, SourceBuffer, Length);
  return DestinationBuffer;
}
