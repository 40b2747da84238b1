// Acquiring a spin lock: it waits at most ten seconds, measured on the ACPI power-management
// timer, then asserts and takes the lock as it would have.
#pragma once

#include "support/base/cpu/SpinLock.h"

// 10 seconds at 3,579,545 Hz.
inline constexpr UINT64 SPIN_LOCK_TIMEOUT_TICKS = 35795450;

SPIN_LOCK_WORD *SpinLockAcquire(SPIN_LOCK_WORD *SpinLock);
