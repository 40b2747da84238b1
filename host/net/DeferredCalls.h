// The deferred procedure call service of the network stack: calls queued at a task priority
// level run, highest level first and in queue order within one, when the queue is dispatched at
// or below their level.
#pragma once

#include <array>
#include <deque>

#include "Protocol/DeferredCall.h"
#include "host/dxe/Platform.h"

namespace kest::net {

class DeferredCalls {
 public:
  explicit DeferredCalls(dxe::Platform &Platform);
  ~DeferredCalls();
  DeferredCalls(const DeferredCalls &) = delete;
  DeferredCalls &operator=(const DeferredCalls &) = delete;

  DEFERRED_CALL_PROTOCOL *Protocol() { return &Instance_.Protocol; }

 private:
  struct Instance {
    DEFERRED_CALL_PROTOCOL Protocol;
    UINT32 Signature;
    DeferredCalls *Owner;
  };
  struct Call {
    DEFERRED_PROCEDURE Procedure;
    VOID *Context;
  };
  static DeferredCalls &From(DEFERRED_CALL_PROTOCOL *This);
  [[nodiscard]] static EFI_STATUS EFIAPI QueueCall(DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                                   DEFERRED_PROCEDURE Procedure, VOID *Context);
  [[nodiscard]] static EFI_STATUS EFIAPI DispatchCalls(DEFERRED_CALL_PROTOCOL *This);

  dxe::Platform &Platform_;
  Instance Instance_;
  std::array<std::deque<Call>, TPL_HIGH_LEVEL + 1> Queues_;
};

}  // namespace kest::net
