// Events that run a notify function when a protocol is installed, and the notify function of
// events that are only signalled.
#pragma once

#include "Uefi/BootServices.h"

VOID EFIAPI EmptyEventNotify(EFI_EVENT Event, VOID *Context);

// A notify-signal event at NotifyTpl registered for installations of ProtocolGuid; the key of
// the registration goes to *Registration. It is signalled once at creation, so NotifyFunction
// also sees the instances installed before. Creation and registration are asserted to succeed.
EFI_EVENT CreateProtocolArrivalEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                     EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                     VOID **Registration);
// The same at TPL_CALLBACK.
EFI_EVENT CreateProtocolArrivalEvent(const EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, VOID **Registration);
