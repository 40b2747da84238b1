// Driver binding and component name installation, and the child-handle test.
#include "support/uefi/DriverModel.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Installs and removes a driver's binding and its two component name protocols as one group, and
// tests whether a handle is a controller's child. Both install overloads end in the same firmware
// call, which leaves the final handle in DriverBinding. Uninstalling reads the handle from there,
// so it needs the same structure that was installed.
[[nodiscard]] EFI_STATUS InstallDriverBindingAndComponentNames(
    EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
    EFI_HANDLE DriverBindingHandle, EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  // The field's own address is passed, so a handle created for a NULL one lands in the structure.
  // The GUID and interface pairs end at the nullptr; if one fails, the firmware takes back those
  // already installed.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &DriverBinding->DriverBindingHandle, &gEfiDriverBindingProtocolGuid, DriverBinding,
      &gEfiComponentNameProtocolGuid, ComponentName, &gEfiComponentName2ProtocolGuid,
      ComponentName2, nullptr);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

[[nodiscard]] EFI_STATUS InstallDriverBindingAndComponentNames(
    EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
    EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_HANDLE DriverBindingHandle,
    EFI_COMPONENT_NAME_PROTOCOL *ComponentName, EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  return InstallDriverBindingAndComponentNames(ImageHandle, DriverBinding, DriverBindingHandle,
                                               ComponentName, ComponentName2);
}

[[nodiscard]] EFI_STATUS UninstallDriverBindingAndComponentNames(
    EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  // The interface pointers must be the ones that were installed, since the firmware matches on
  // GUID and pointer together.
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      DriverBinding->DriverBindingHandle, &gEfiDriverBindingProtocolGuid, DriverBinding,
      &gEfiComponentNameProtocolGuid, ComponentName, &gEfiComponentName2ProtocolGuid,
      ComponentName2, nullptr);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

[[nodiscard]] EFI_STATUS CheckChildHandle(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                          const EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *OpenInfo = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status =
      gBS->OpenProtocolInformation(ControllerHandle, ProtocolGuid, &OpenInfo, &Count);
  // Whatever the reason for the failure, the caller sees only EFI_UNSUPPORTED.
  if (EFI_ERROR(Status)) {
    return EFI_UNSUPPORTED;
  }
  Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Both tests must hold for one entry. A handle can appear several times with different
    // attributes, so an entry for ChildHandle without the child bit does not end the search.
    if (OpenInfo[Index].ControllerHandle == ChildHandle &&
        (OpenInfo[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      Status = EFI_SUCCESS;
      break;
    }
  }
  // The firmware allocates the entry array from pool and leaves the freeing to its caller.
  if (OpenInfo != nullptr) {
    FreePool(OpenInfo);
  }
  return Status;
}
