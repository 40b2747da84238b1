// Deferred procedure calls: completion notifies queue their work, which runs when the queue is
// dispatched. The service is located once, when the image starts.
#pragma once

#include "Protocol/DeferredCall.h"

// Locates the service (asserted present); image entries call it before the first queue.
[[nodiscard]] EFI_STATUS DpcLibInitialize();
[[nodiscard]] EFI_STATUS DpcQueueCall(EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context);
[[nodiscard]] EFI_STATUS DpcDispatchCalls();
