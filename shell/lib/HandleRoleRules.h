// The rules by which a handle gets its roles towards a driver and/or a controller: the protocols
// it carries, and what each open record of its protocols says. Shared by the full derivation
// and the per-command cache of the handle database.
#pragma once

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/LoadedImage.h"
#include "shell/lib/HandleParsingLib.h"

namespace HandleRoles {

inline constexpr EFI_GUID kDriverConfiguration2 = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
inline constexpr EFI_GUID kDriverConfiguration = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kDriverDiagnostics2 = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};
inline constexpr EFI_GUID kDriverDiagnostics = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct PROTOCOL_ROLE {
  const EFI_GUID *Guid;
  HANDLE_ROLE Role;
};

inline constexpr PROTOCOL_ROLE kProtocolRoles[] = {
    {&gEfiLoadedImageProtocolGuid, RoleImage},
    {&gEfiDriverBindingProtocolGuid, RoleDriverBinding},
    {&kDriverConfiguration2, RoleDriverConfiguration},
    {&kDriverConfiguration, RoleDriverConfiguration},
    {&kDriverDiagnostics2, RoleDriverDiagnostics},
    {&kDriverDiagnostics, RoleDriverDiagnostics},
    {&gEfiComponentName2ProtocolGuid, RoleComponentName},
    {&gEfiComponentNameProtocolGuid, RoleComponentName},
    {&gEfiDevicePathProtocolGuid, RoleDevice},
};

inline constexpr HANDLE_ROLE kControllerRoles = RoleController | RoleDevice;
inline constexpr HANDLE_ROLE kChildRoles = RoleChild | RoleDevice;
inline constexpr HANDLE_ROLE kBusDriverRoles = RoleBusDriver | RoleDeviceDriver;

inline BOOLEAN ByDriver(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
}

inline BOOLEAN ByChild(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
}

// What one open record of a protocol on Handle says about the driver and/or the controller;
// MAP has Add(handle, role).
template <typename MAP>
VOID ClassifyOpen(MAP &Map, EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Controller,
                  const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  if (Controller == nullptr) {
    if (Entry.AgentHandle != Driver) {
      return;
    }
    if (ByDriver(Entry)) {
      Map.Add(Handle, kControllerRoles);
      Map.Add(Driver, RoleDeviceDriver);
    }
    if (ByChild(Entry)) {
      Map.Add(Handle, kControllerRoles);
      Map.Add(Driver, kBusDriverRoles);
      Map.Add(Entry.ControllerHandle, kChildRoles);
    }
    return;
  }
  if (Handle != Controller) {
    if (ByChild(Entry) && Entry.ControllerHandle == Controller) {
      Map.Add(Handle, RoleParent | RoleDevice);
    }
    return;
  }
  if (ByDriver(Entry) && (Driver == nullptr || Entry.AgentHandle == Driver)) {
    Map.Add(Entry.AgentHandle, RoleDeviceDriver);
  }
  if (ByChild(Entry)) {
    Map.Add(Entry.AgentHandle, kBusDriverRoles);
    if (Driver == nullptr || Entry.AgentHandle == Driver) {
      Map.Add(Entry.ControllerHandle, kChildRoles);
    }
  }
}

}  // namespace HandleRoles
