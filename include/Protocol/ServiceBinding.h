// The service binding protocol through which network drivers make and destroy children
// (UEFI 2.10, 11.6). Each service publishes it under a GUID of its own.
#pragma once

#include "Uefi/BaseType.h"

struct EFI_SERVICE_BINDING_PROTOCOL;

// *ChildHandle NULL makes a new handle; otherwise the child's protocol goes on that handle.
using EFI_SERVICE_BINDING_CREATE_CHILD = EFI_STATUS(EFIAPI *)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                              EFI_HANDLE *ChildHandle);
using EFI_SERVICE_BINDING_DESTROY_CHILD = EFI_STATUS(EFIAPI *)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                               EFI_HANDLE ChildHandle);

struct EFI_SERVICE_BINDING_PROTOCOL {
  [[nodiscard]] EFI_SERVICE_BINDING_CREATE_CHILD CreateChild;
  [[nodiscard]] EFI_SERVICE_BINDING_DESTROY_CHILD DestroyChild;
};
static_assert(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 16);
