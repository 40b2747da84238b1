// Protocol-arrival events.
#include "support/uefi/ProtocolArrivalEvent.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/UefiGlobals.h"

// Creates events that run a notify function when a protocol is installed. Each is registered first
// and then signalled once by hand, so that one function handles both existing and later instances.
// It must therefore cope with finding no instance.
VOID EFIAPI EmptyEventNotify(EFI_EVENT Event, VOID *Context) {}

EFI_EVENT CreateProtocolArrivalEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                     EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                     VOID **Registration) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  // Registering before the signal leaves no gap: an instance installed between the two steps
  // signals the event itself. *Registration is also filled before the notify function can first
  // run.
  Status = gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration);
  ASSERT_EFI_ERROR(Status);
  // The first signal hands the notify function what was installed before the registration.
  (VOID) gBS->SignalEvent(Event);
  return Event;
}

EFI_EVENT CreateProtocolArrivalEvent(const EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, VOID **Registration) {
  return CreateProtocolArrivalEvent(ProtocolGuid, TPL_CALLBACK, NotifyFunction, NotifyContext,
                                    Registration);
}
