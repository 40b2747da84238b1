// Deferred procedure calls through the platform's service.
#include "support/net/DeferredCall.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constinit DEFERRED_CALL_PROTOCOL *mDeferredCall = nullptr;

// Looks the service up on first use and keeps the pointer for later calls; after a failure the
// next call tries again.
DEFERRED_CALL_PROTOCOL *Service() {
  if (mDeferredCall == nullptr) {
    EFI_STATUS Status =
        gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, (VOID **)&mDeferredCall);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      // Where the assertion returns, this keeps a failed lookup from leaving a pointer that later
      // calls would use.
      mDeferredCall = nullptr;
    }
  }
  return mDeferredCall;
}

}  // namespace

[[nodiscard]] EFI_STATUS DpcLibInitialize() {
  // Dropping the kept pointer forces a new lookup.
  mDeferredCall = nullptr;
  return Service() != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS DpcQueueCall(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context) {
  DEFERRED_CALL_PROTOCOL *Calls = Service();
  return Calls == nullptr ? EFI_NOT_FOUND : Calls->QueueCall(Calls, Tpl, Procedure, Context);
}

[[nodiscard]] EFI_STATUS DpcDispatchCalls() {
  DEFERRED_CALL_PROTOCOL *Calls = Service();
  return Calls == nullptr ? EFI_NOT_FOUND : Calls->DispatchCalls(Calls);
}
