// The driver binding protocol through which controllers are connected to drivers (UEFI 2.10,
// 11.1).
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/BaseType.h"

// Declares the table through which firmware attaches a driver to a controller. Supported is the
// test, Start takes the controller over and Stop undoes Start; each gets the controller's handle,
// so one table can serve several controllers.
inline constexpr EFI_GUID gEfiDriverBindingProtocolGuid = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

struct EFI_DRIVER_BINDING_PROTOCOL;

using EFI_DRIVER_BINDING_SUPPORTED =
    EFI_STATUS(EFIAPI *)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
using EFI_DRIVER_BINDING_START =
    EFI_STATUS(EFIAPI *)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
using EFI_DRIVER_BINDING_STOP = EFI_STATUS(EFIAPI *)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE ControllerHandle,
                                                     UINTN NumberOfChildren,
                                                     EFI_HANDLE *ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  [[nodiscard]] EFI_DRIVER_BINDING_SUPPORTED Supported;
  [[nodiscard]] EFI_DRIVER_BINDING_START Start;
  // With NumberOfChildren 0 the controller itself is released; otherwise the call stops the
  // children listed in ChildHandleBuffer, which is done before the controller is released.
  [[nodiscard]] EFI_DRIVER_BINDING_STOP Stop;
  // Drivers with a higher version are tried first.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
// Three 8-byte pointers put Version at 24; it ends at 28, and padding brings ImageHandle to 32.
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);
