// TPL locks over RaiseTPL and RestoreTPL.
#include "support/uefi/TplLock.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/UefiGlobals.h"

VOID AcquireTplLock(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock == EfiLockReleased);
  // The shell's assertion returns: taking the lock again would lose the level to restore.
  if (Lock->Lock != EfiLockReleased) {
    return;
  }
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

[[nodiscard]] EFI_STATUS TryAcquireTplLock(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock != EfiLockUninitialized);
  if (Lock->Lock != EfiLockReleased) {
    return EFI_ACCESS_DENIED;
  }
  AcquireTplLock(Lock);
  return EFI_SUCCESS;
}

VOID ReleaseTplLock(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock == EfiLockAcquired);
  if (Lock->Lock != EfiLockAcquired) {
    return;
  }
  EFI_TPL Tpl = Lock->OwnerTpl;
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Tpl);
}
