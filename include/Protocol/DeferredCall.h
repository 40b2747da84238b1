// The deferred procedure call service of the network stack: completion notifies queue their
// work here, and it runs when the queue is dispatched.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gDeferredCallProtocolGuid = {
    0x480F8AE9, 0x0C46, 0x4AA9, {0xBC, 0x89, 0xDB, 0x9F, 0xBA, 0x61, 0x98, 0x06}};

using DEFERRED_PROCEDURE = VOID(EFIAPI *)(VOID *Context);

struct DEFERRED_CALL_PROTOCOL;

// Tpl is the level the procedure runs at: TPL_APPLICATION up to TPL_HIGH_LEVEL.
using DEFERRED_CALL_QUEUE = EFI_STATUS(EFIAPI *)(DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                                 DEFERRED_PROCEDURE Procedure, VOID *Context);
// Runs every call queued at or below the caller's level, those queued meanwhile included;
// EFI_NOT_FOUND when there was none.
using DEFERRED_CALL_DISPATCH = EFI_STATUS(EFIAPI *)(DEFERRED_CALL_PROTOCOL *This);

struct DEFERRED_CALL_PROTOCOL {
  [[nodiscard]] DEFERRED_CALL_QUEUE QueueCall;
  [[nodiscard]] DEFERRED_CALL_DISPATCH DispatchCalls;
};
static_assert(sizeof(DEFERRED_CALL_PROTOCOL) == 16);
