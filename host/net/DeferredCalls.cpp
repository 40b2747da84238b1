// The deferred procedure call service.
#include "host/net/DeferredCalls.h"

#include "host/dxe/Fault.h"

namespace kest::net {

namespace {

// Keeps one queue of calls per task priority level and runs them on request. QueueCall files a
// procedure under the level it should run at. DispatchCalls takes calls from the highest level
// down to the caller's current one, raising to each call's level while it runs.
constexpr UINT32 kDeferredSignature = SIGNATURE_32('h', 'd', 'p', 'c');

}  // namespace

DeferredCalls::DeferredCalls(dxe::Platform &Platform)
    : Platform_(Platform), Instance_{{QueueCall, DispatchCalls}, kDeferredSignature, this} {}

DeferredCalls::~DeferredCalls() { Instance_.Signature = 0; }

DeferredCalls &DeferredCalls::From(DEFERRED_CALL_PROTOCOL *This) {
  auto *Record = reinterpret_cast<Instance *>(This);
  if (Record->Signature != kDeferredSignature) {
    dxe::PlatformFault("a deferred call request on a protocol that is not the host's");
  }
  return *Record->Owner;
}

EFI_STATUS EFIAPI DeferredCalls::QueueCall(DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                           DEFERRED_PROCEDURE Procedure, VOID *Context) {
  if (This == nullptr || Procedure == nullptr || Tpl < TPL_APPLICATION || Tpl > TPL_HIGH_LEVEL) {
    return EFI_INVALID_PARAMETER;
  }
  DeferredCalls &Self = From(This);
  // Keeps event notifications out while the queue changes.
  EFI_TPL Old = Self.Platform_.Events.RaiseTpl(TPL_HIGH_LEVEL);
  Self.Queues_[Tpl].push_back({Procedure, Context});
  Self.Platform_.Events.RestoreTpl(Old);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DeferredCalls::DispatchCalls(DEFERRED_CALL_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DeferredCalls &Self = From(This);
  EFI_TPL Current = Self.Platform_.Events.CurrentTpl();
  bool Ran = false;
  // Calls queued by a running call are run in the same dispatch.
  for (bool Found = true; Found;) {
    Found = false;
    // The scan restarts from the top after each call: if a call at level 16 queues another at 16,
    // that one runs before a waiting call at 8. Calls below the current level stay queued.
    for (EFI_TPL Tpl = TPL_HIGH_LEVEL; Tpl >= Current && !Found; Tpl--) {
      if (Self.Queues_[Tpl].empty()) {
        continue;
      }
      Call Next = Self.Queues_[Tpl].front();
      Self.Queues_[Tpl].pop_front();
      EFI_TPL Old = Self.Platform_.Events.RaiseTpl(Tpl);
      Next.Procedure(Next.Context);
      Self.Platform_.Events.RestoreTpl(Old);
      Found = true;
      Ran = true;
    }
  }
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace kest::net
