// Spin locks with their time-out on the ACPI power-management timer.
#include "support/base/cpu/SpinLock.h"

#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/vm/AcpiTimer.h"

namespace {

constexpr INT64 ACPI_TIMER_PERIOD = 0x1000000;  // the counter is 24 bits wide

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

SPIN_LOCK_WORD *SpinLockAcquire(SPIN_LOCK_WORD *SpinLock) {
  // A missing lock has been reported by the first try; waiting for it would never end.
  if (SpinLockTryAcquire(SpinLock) || SpinLock == nullptr) {
    return SpinLock;
  }
  const UINT64 Timeout = SPIN_LOCK_TIMEOUT_TICKS;
  UINT32 Previous = ReadAcpiTimerCounter();
  UINT64 Total = 0;
  while (!SpinLockTryAcquire(SpinLock)) {
    CpuPause();
    UINT32 Current = ReadAcpiTimerCounter();
    INT64 Delta = (INT64)Current - (INT64)Previous;
    if (Delta < 0) {
      Delta += ACPI_TIMER_PERIOD;
    }
    Total += (UINT64)Delta;
    ASSERT(Total < Timeout);
    Previous = Current;
  }
  return SpinLock;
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
