// Spin locks for code that runs on several processors at once: the word, one try, the release.
// The acquire that waits (with its time-out on the ACPI timer) is in support/vm/SpinLock.h.
#pragma once

#include "Base.h"

// One natural word: 1 released, 2 acquired; 0 is not a valid state.
using SPIN_LOCK_WORD = volatile UINTN;
// clang-format off
#define SPIN_LOCK_RELEASED ((UINTN) 1)
#define SPIN_LOCK_ACQUIRED ((UINTN) 2)
// clang-format on

SPIN_LOCK_WORD *SpinLockInit(SPIN_LOCK_WORD *SpinLock);
// One locked compare-exchange of released with acquired; TRUE when it took the lock.
BOOLEAN SpinLockTryAcquire(SPIN_LOCK_WORD *SpinLock);
SPIN_LOCK_WORD *SpinLockRelease(SPIN_LOCK_WORD *SpinLock);
