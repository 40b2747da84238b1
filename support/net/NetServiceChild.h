// Children of a network service, made and destroyed through its service binding protocol.
#pragma once

#include "Uefi/BaseType.h"

// Opens the service binding of ServiceBindingGuid on Controller for Image (its failure is
// returned) and answers its CreateChild.
[[nodiscard]] EFI_STATUS NetLibAddServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image,
                                               const EFI_GUID *ServiceBindingGuid,
                                               EFI_HANDLE *ChildHandle);
[[nodiscard]] EFI_STATUS NetLibRemoveServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image,
                                                  const EFI_GUID *ServiceBindingGuid,
                                                  EFI_HANDLE ChildHandle);
