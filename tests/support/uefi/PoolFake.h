// Pool memory for unit tests of image code: malloc-backed, with a countdown to a failure.
#pragma once

#include <cstddef>

namespace kest::test {

// Allocations that still succeed before AllocatePool returns nullptr; negative: never fail.
extern long PoolAllocationsBeforeFailure;
// Buffers handed out and not yet freed.
extern size_t PoolBuffersLive;

}  // namespace kest::test
