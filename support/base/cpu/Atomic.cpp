// Interlocked operations. The compiler's atomic builtins are the LOCK-prefixed instructions
// themselves in both builds, so no per-build file is needed.
#include "support/base/cpu/Atomic.h"

#include "support/base/debug/Debug.h"

static_assert(ATOMIC_START_SIGNAL == SIGNATURE_32('S', 'T', 'A', 'P'));

UINT32 AtomicDecrement32(volatile UINT32 *Value) {
  return __atomic_sub_fetch(Value, 1u, __ATOMIC_SEQ_CST);
}

UINT32 AtomicCompareExchange32(volatile UINT32 *Value, UINT32 ExchangeValue) {
  // clang-format off
  ASSERT(Value != ((void *) 0));
  // clang-format on
  if (Value == nullptr) {
    return 0;
  }
  UINT32 Found = ATOMIC_START_SIGNAL;
  // On failure the builtin leaves the value found in Found; on success it was the signal.
  __atomic_compare_exchange_n(Value, &Found, ExchangeValue, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return Found;
}
