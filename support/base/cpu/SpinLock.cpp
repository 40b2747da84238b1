// Spin locks: the lock word, one try and the release; the waiting acquire is support/vm's.
#include "support/base/cpu/SpinLock.h"

#include "support/base/debug/Debug.h"

namespace {

// The lock word must hold one of its two states; anything else is a corrupted or uninitialised
// lock.
VOID CheckLockValue(SPIN_LOCK_WORD *SpinLock) {
  UINTN LockValue = *SpinLock;
  ASSERT(LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED);
}

}  // namespace

SPIN_LOCK_WORD *SpinLockInit(SPIN_LOCK_WORD *SpinLock) {
  // clang-format off
  ASSERT(SpinLock != ((void *) 0));
  // clang-format on
  if (SpinLock != nullptr) {
    *SpinLock = SPIN_LOCK_RELEASED;
  }
  return SpinLock;
}

BOOLEAN SpinLockTryAcquire(SPIN_LOCK_WORD *SpinLock) {
  // clang-format off
  ASSERT(SpinLock != ((void *) 0));
  // clang-format on
  if (SpinLock == nullptr) {
    return FALSE;
  }
  CheckLockValue(SpinLock);
  UINTN Expected = SPIN_LOCK_RELEASED;
  return __atomic_compare_exchange_n((UINTN *)SpinLock, &Expected, SPIN_LOCK_ACQUIRED, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)
             ? TRUE
             : FALSE;
}

SPIN_LOCK_WORD *SpinLockRelease(SPIN_LOCK_WORD *SpinLock) {
  // clang-format off
  ASSERT(SpinLock != ((void *) 0));
  // clang-format on
  if (SpinLock == nullptr) {
    return SpinLock;
  }
  CheckLockValue(SpinLock);
  // A plain store: on x86 every earlier write is visible before the lock reads as released.
  __atomic_store_n((UINTN *)SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_RELEASE);
  return SpinLock;
}
