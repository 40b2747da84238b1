// AllocatePool and FreePool over malloc, for test programs that link image code using pools.
#include "tests/support/uefi/PoolFake.h"

#include <cstdlib>

#include "support/uefi/MemoryAllocation.h"

namespace kest::test {

long PoolAllocationsBeforeFailure = -1;
size_t PoolBuffersLive = 0;

}  // namespace kest::test

VOID *AllocatePool(UINTN AllocationSize) {
  using namespace kest::test;
  if (PoolAllocationsBeforeFailure == 0) {
    return nullptr;
  }
  if (PoolAllocationsBeforeFailure > 0) {
    PoolAllocationsBeforeFailure--;
  }
  VOID *Buffer = std::malloc(AllocationSize == 0 ? 1 : AllocationSize);
  if (Buffer != nullptr) {
    PoolBuffersLive++;
  }
  return Buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) {
    kest::test::PoolBuffersLive--;
  }
  std::free(Buffer);
}
