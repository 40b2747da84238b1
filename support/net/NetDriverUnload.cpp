// The default Unload of the network drivers.
#include "support/net/NetDriverUnload.h"

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DriverBinding.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Detaches a driver image from the system by finding the driver bindings it installed,
// disconnecting them from all handles and removing their protocols. It works from one snapshot of
// the handle database, and fails only if that cannot be taken.
[[nodiscard]] EFI_STATUS EFIAPI NetLibUnloadDriverImage(EFI_HANDLE ImageHandle) {
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
    // The lookup must succeed before Binding is read. The search goes on after a match, as one
    // image may install several bindings.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDriverBindingProtocolGuid,
                                      (VOID **)&Binding)) ||
        Binding->ImageHandle != ImageHandle) {
      continue;
    }
    // Disconnecting comes before the uninstall, because the boot services stop a driver through
    // its binding protocol.
    for (UINTN Controller = 0; Controller < HandleCount; Controller++) {
      (VOID) gBS->DisconnectController(Handles[Controller], Binding->DriverBindingHandle, nullptr);
    }
    EFI_HANDLE BindingHandle = Binding->DriverBindingHandle;
    (VOID) gBS->UninstallProtocolInterface(BindingHandle, &gEfiDriverBindingProtocolGuid, Binding);
    VOID *Name = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(BindingHandle, &gEfiComponentNameProtocolGuid, &Name))) {
      (VOID) gBS->UninstallProtocolInterface(BindingHandle, &gEfiComponentNameProtocolGuid, Name);
    }
    if (!EFI_ERROR(gBS->HandleProtocol(BindingHandle, &gEfiComponentName2ProtocolGuid, &Name))) {
      (VOID) gBS->UninstallProtocolInterface(BindingHandle, &gEfiComponentName2ProtocolGuid, Name);
    }
  }
  // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller.
  FreePool(Handles);
  return EFI_SUCCESS;
}
