// Service binding children.
#include "support/net/NetServiceChild.h"

#include "Protocol/ServiceBinding.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Finds a controller's service binding protocol and has it create or destroy one child. The
// binding is looked up afresh for each call and opened with GET_PROTOCOL, which needs no matching
// close. Removal must name the same controller and service GUID as the creation did.
[[nodiscard]] EFI_STATUS OpenServiceBinding(EFI_HANDLE Controller, EFI_HANDLE Image,
                                            const EFI_GUID *ServiceBindingGuid,
                                            EFI_SERVICE_BINDING_PROTOCOL **Service) {
  return gBS->OpenProtocol(Controller, ServiceBindingGuid, (VOID **)Service, Image, Controller,
                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

}  // namespace

EFI_STATUS NetLibAddServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image,
                                 const EFI_GUID *ServiceBindingGuid, EFI_HANDLE *ChildHandle) {
  // clang-format off
  ASSERT((ServiceBindingGuid != ((void *) 0)) && (ChildHandle != ((void *) 0)));
  // clang-format on
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = OpenServiceBinding(Controller, Image, ServiceBindingGuid, &Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // *ChildHandle is also an input: NULL asks for a new handle, while an existing handle gets the
  // child's protocol added to it. Callers therefore clear it first.
  return Service->CreateChild(Service, ChildHandle);
}

EFI_STATUS NetLibRemoveServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image,
                                    const EFI_GUID *ServiceBindingGuid, EFI_HANDLE ChildHandle) {
  ASSERT(ServiceBindingGuid != nullptr);
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = OpenServiceBinding(Controller, Image, ServiceBindingGuid, &Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Service->DestroyChild(Service, ChildHandle);
}
