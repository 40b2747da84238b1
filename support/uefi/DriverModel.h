// Driver-model helpers: the driver binding and component name installation of a driver, and
// the child-handle test.
#pragma once

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DriverBinding.h"
#include "Uefi/SystemTable.h"

// Fills DriverBinding's ImageHandle and DriverBindingHandle and installs the driver binding,
// component name and component name 2 protocols on DriverBindingHandle (a new handle when it
// is NULL) in one call. A failure is asserted and returned.
[[nodiscard]] EFI_STATUS InstallDriverBindingAndComponentNames(
    EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
    EFI_HANDLE DriverBindingHandle, EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);
// The same for callers that hand over their entry's system table as well.
[[nodiscard]] EFI_STATUS InstallDriverBindingAndComponentNames(
    EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
    EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_HANDLE DriverBindingHandle,
    EFI_COMPONENT_NAME_PROTOCOL *ComponentName, EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);
// Removes the three from DriverBinding's handle in one call; a failure is asserted.
[[nodiscard]] EFI_STATUS UninstallDriverBindingAndComponentNames(
    EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);

// EFI_SUCCESS when ChildHandle opened ProtocolGuid on ControllerHandle by child controller,
// else EFI_UNSUPPORTED.
[[nodiscard]] EFI_STATUS CheckChildHandle(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                          const EFI_GUID *ProtocolGuid);
