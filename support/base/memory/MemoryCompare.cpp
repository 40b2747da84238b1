// Comparing memory blocks and testing them for zero.
// In the shell a failed assertion returns; a null block, or one that wraps around the address
// space, is then left untouched.
#include "support/base/debug/Debug.h"
#include "support/base/memory/AddressSpace.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/MemoryWorker.h"

namespace {

BOOLEAN IsZeroBufferWorker(const VOID *Buffer, UINTN Length) {
  UINTN Quadwords = Length / sizeof(UINT64);
  UINTN Bytes = Length % sizeof(UINT64);
  BOOLEAN AllZero;
  // Clearing RAX also sets ZF, which an empty run of either scan leaves as it is.
  __asm__ volatile(
      "xorl %%eax, %%eax\n\t"
      "repe scasq\n\t"
      "jne 1f\n\t"
      "movq %[Bytes], %%rcx\n\t"
      "repe scasb\n"
      "1:"
      : "=@ccz"(AllZero), "+D"(Buffer), "+c"(Quadwords)
      : [Bytes] "r"(Bytes)
      : "rax", "memory");
  return AllZero;
}

// Out of line, so that the comparison itself saves no registers for the report.
[[gnu::noinline, gnu::cold]] VOID ReportBadBlocks(const VOID *DestinationBuffer,
                                                  const VOID *SourceBuffer, UINTN Length) {
  // clang-format off
  ASSERT(DestinationBuffer != ((void *) 0));
  ASSERT(SourceBuffer != ((void *) 0));
  // clang-format on
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));
}

}  // namespace

INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  if (!NonNullBlockFitsInAddressSpace((UINTN)DestinationBuffer, Length) ||
      !NonNullBlockFitsInAddressSpace((UINTN)SourceBuffer, Length)) [[unlikely]] {
    ReportBadBlocks(DestinationBuffer, SourceBuffer, Length);
    return 0;
  }
  if (DestinationBuffer == SourceBuffer) {
    return 0;
  }
  return CompareMemWorker(DestinationBuffer, SourceBuffer, Length);
}

// Unlike the other fronts there is no early return for a Length of 0: its callers always pass
// a whole record.
BOOLEAN IsZeroBuffer(const VOID *Buffer, UINTN Length) {
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer));
  if (Length != 0 && !BlockFitsInAddressSpace((UINTN)Buffer, Length)) {
    return FALSE;
  }
  return IsZeroBufferWorker(Buffer, Length);
}
