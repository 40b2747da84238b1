// A lock that raises the task priority level while it is held.
#pragma once

#include "Uefi/BootServices.h"

enum EFI_LOCK_STATE : UINT32 {
  EfiLockUninitialized = 0,
  EfiLockReleased = 1,
  EfiLockAcquired = 2,
};

struct TPL_LOCK {
  // The level the lock raises to.
  EFI_TPL Tpl;
  // The level to restore on release.
  EFI_TPL OwnerTpl;
  EFI_LOCK_STATE Lock;
};

// A released lock for Tpl, as its owner declares it: TplLockInit (TPL_NOTIFY) is {16, 4,
// EfiLockReleased}.
constexpr TPL_LOCK TplLockInit(EFI_TPL Tpl) {
  return TPL_LOCK{Tpl, TPL_APPLICATION, EfiLockReleased};
}

// Taking a lock that is not released is a programming error: asserted, and refused.
VOID AcquireTplLock(TPL_LOCK *Lock);
// EFI_ACCESS_DENIED, with the level left alone, when the lock is held (or, after the
// assertion, was never initialised).
[[nodiscard]] EFI_STATUS TryAcquireTplLock(TPL_LOCK *Lock);
// Must be called at the level the lock was acquired at.
VOID ReleaseTplLock(TPL_LOCK *Lock);
