// The spin lock's acquire, with its time-out on the ACPI power-management timer.
#include "support/vm/SpinLock.h"

#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/vm/AcpiTimer.h"

namespace {

constexpr INT64 ACPI_TIMER_PERIOD = 0x1000000;  // the counter is 24 bits wide

}  // namespace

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
