// VlanSetupDriver's entry, driver binding and component names: one page per controller that
// carries the VLAN configuration protocol.
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/LoadedImage.h"
#include "network/vlan-config/VlanConfigNv.h"
#include "support/base/memory/Memory.h"
#include "support/net/NetDriverUnload.h"
#include "support/uefi/ComponentNameEntries.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/DriverModel.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Binds to controllers that carry the VLAN configuration protocol and gives each a page record.
// The entry point publishes the binding; Supported probes a controller, and Start opens its
// protocols, fills the record and has InstallVlanConfigForm build the page on a child handle. The
// record is then installed on the controller under gVlanConfigPrivateGuid, which is how a second
// Start sees that the controller is taken and how Stop finds the record. Stop expects two rounds,
// the child handle first and the controller itself after it.
constexpr LANGUAGE_STRING_ENTRY mVlanConfigDriverNameTable[] = {
    {"eng;en", u"VLAN Configuration Driver"},
    {nullptr, nullptr},
};

// The trial open BY_DRIVER fails both when the protocol is absent and when a driver already holds
// it, so one call answers both questions. It is closed at once because Supported must leave the
// controller as it was. The device path is not probed, so Start can still fail on it.
[[nodiscard]] EFI_STATUS EFIAPI
VlanConfigDriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = nullptr;
  EFI_STATUS Status =
      gBS->OpenProtocol(ControllerHandle, &gEfiVlanConfigProtocolGuid, (VOID **)&VlanConfig,
                        This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (VOID) gBS->CloseProtocol(ControllerHandle, &gEfiVlanConfigProtocolGuid,
                            This->DriverBindingHandle, ControllerHandle);
  return Status;
}

// Agent and controller handles must equal those of the opens, or the closes match nothing. The
// results are dropped because Start also comes here when the device path open failed and there is
// just one open to close.
VOID CloseControllerProtocols(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle) {
  (VOID) gBS->CloseProtocol(ControllerHandle, &gEfiVlanConfigProtocolGuid,
                            This->DriverBindingHandle, ControllerHandle);
  (VOID) gBS->CloseProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid,
                            This->DriverBindingHandle, ControllerHandle);
}

[[nodiscard]] EFI_STATUS EFIAPI
VlanConfigDriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  // 1. A served controller carries the private record.
  VOID *Served = nullptr;
  // GET_PROTOCOL is used as a presence test and leaves no open that would have to be closed.
  if (!EFI_ERROR(gBS->OpenProtocol(ControllerHandle, &gVlanConfigPrivateGuid, &Served,
                                   This->DriverBindingHandle, ControllerHandle,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  // 2. The protocol the page drives, and the controller's device path.
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = nullptr;
  // Holding the protocol BY_DRIVER makes the firmware call Stop before the protocol can be taken
  // away from the page.
  EFI_STATUS Status =
      gBS->OpenProtocol(ControllerHandle, &gEfiVlanConfigProtocolGuid, (VOID **)&VlanConfig,
                        This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  Status =
      gBS->OpenProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath,
                        This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    CloseControllerProtocols(This, ControllerHandle);
    return Status;
  }
  // 3. The private record.
  auto *Private = (VLAN_CONFIG_PRIVATE_DATA *)AllocateZeroedPool(sizeof(VLAN_CONFIG_PRIVATE_DATA));
  if (Private == nullptr) {
    CloseControllerProtocols(This, ControllerHandle);
    return EFI_OUT_OF_RESOURCES;
  }
  // The access members must be in the record before InstallVlanConfigForm publishes them on the
  // page's handle.
  VlanConfigInitPrivate(Private);
  // This is the agent handle that the page's own open and close of the VLAN protocol use, so both
  // must see the same value.
  Private->ImageHandle = This->DriverBindingHandle;
  Private->ControllerHandle = ControllerHandle;
  Private->VlanConfig = VlanConfig;
  Private->ParentDevicePath = DevicePath;
  // 4. The page, then the mark of a served controller.
  Status = InstallVlanConfigForm(Private);
  // The mark goes on last, so a controller that carries it has a finished page.
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&ControllerHandle, &gVlanConfigPrivateGuid,
                                           EFI_NATIVE_INTERFACE, Private);
  }
  // 5. What was built is undone on failure.
  if (EFI_ERROR(Status)) {
    CloseControllerProtocols(This, ControllerHandle);
    (VOID) UninstallVlanConfigForm(Private);
    FreePool(Private);
  }
  return Status;
}

// With children given, Stop takes down the page but keeps the record and its mark; the later call
// with no children finds the record through that mark and frees it.
[[nodiscard]] EFI_STATUS EFIAPI VlanConfigDriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                            EFI_HANDLE ControllerHandle,
                                                            UINTN NumberOfChildren,
                                                            EFI_HANDLE *ChildHandleBuffer) {
  VLAN_CONFIG_PRIVATE_DATA *Private = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ControllerHandle, &gVlanConfigPrivateGuid,
                                        (VOID **)&Private, This->DriverBindingHandle,
                                        ControllerHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // clang-format off
  ASSERT(Private->Signature == VLAN_CONFIG_PRIVATE_DATA_SIGNATURE);
  // clang-format on
  if (NumberOfChildren == 0) {
    // The controller itself: its mark goes, then the protocols, then the record.
    Status = gBS->UninstallProtocolInterface(ControllerHandle, &gVlanConfigPrivateGuid, Private);
    // Nothing has been closed or freed yet, so on failure the controller simply stays served.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CloseControllerProtocols(This, ControllerHandle);
    FreePool(Private);
    return EFI_SUCCESS;
  }
  // The page's handle is the one child Start creates. The count is tested first, so the buffer is
  // read only when it holds an entry.
  if (NumberOfChildren != 1 || ChildHandleBuffer[0] != Private->DriverHandle) {
    return EFI_DEVICE_ERROR;
  }
  return UninstallVlanConfigForm(Private);
}

// The driver names no controller or child.
[[nodiscard]] EFI_STATUS NoControllerName(EFI_HANDLE, EFI_HANDLE, const CHAR8 *, const CHAR8 *,
                                          BOOLEAN, const CHAR16 **) {
  return EFI_UNSUPPORTED;
}

using Names = ComponentNameEntries<mVlanConfigDriverNameTable, NoControllerName>;

constinit EFI_COMPONENT_NAME_PROTOCOL gVlanConfigComponentName = Names::ComponentName;
constinit EFI_COMPONENT_NAME2_PROTOCOL gVlanConfigComponentName2 = Names::ComponentName2;

}  // namespace

// The two null fields are the image and binding handles. The binding handle must be set before the
// members run, since they pass it as the agent of their opens.
constinit EFI_DRIVER_BINDING_PROTOCOL gVlanConfigDriverBinding = {VlanConfigDriverBindingSupported,
                                                                  VlanConfigDriverBindingStart,
                                                                  VlanConfigDriverBindingStop,
                                                                  0xa,
                                                                  nullptr,
                                                                  nullptr};

[[nodiscard]] EFI_STATUS EFIAPI VlanConfigDriverEntryPoint(EFI_HANDLE ImageHandle,
                                                           EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  // The HII database, string and configuration-routing protocols the page needs.
  DevicePathUtilitiesInitialize();
  HiiProtocolsInitialize();
  // clang-format off
  ASSERT(LocateHiiDatabase() != ((void *) 0));
  ASSERT(LocateHiiString() != ((void *) 0));
  ASSERT(LocateProtocolInterface(&gEfiHiiConfigRoutingProtocolGuid) != ((void *) 0));
  // clang-format on
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  // A failure here costs just the unload handler; the driver is installed all the same.
  if (!EFI_ERROR(
          gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
    LoadedImage->Unload = NetLibUnloadDriverImage;
  }
  return InstallDriverBindingAndComponentNames(ImageHandle, &gVlanConfigDriverBinding, ImageHandle,
                                               &gVlanConfigComponentName,
                                               &gVlanConfigComponentName2);
}
