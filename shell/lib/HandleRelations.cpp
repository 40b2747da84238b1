// How handles relate to a driver and a controller: every handle's role from the protocols it
// carries and the open records of those protocols, and the searches built on the roles.
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/LoadedImage.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/base/Debug.h"
#include "support/base/Guid.h"
#include "support/base/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr EFI_GUID kDriverConfiguration2 = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
constexpr EFI_GUID kDriverConfiguration = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kDriverDiagnostics2 = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};
constexpr EFI_GUID kDriverDiagnostics = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct PROTOCOL_ROLE {
  const EFI_GUID *Guid;
  HANDLE_ROLE Role;
};

constexpr PROTOCOL_ROLE kProtocolRoles[] = {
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

constexpr HANDLE_ROLE kControllerRoles = RoleController | RoleDevice;
constexpr HANDLE_ROLE kChildRoles = RoleChild | RoleDevice;
constexpr HANDLE_ROLE kBusDriverRoles = RoleBusDriver | RoleDeviceDriver;

// The roles of every handle of a list, by handle.
class RoleMap {
 public:
  RoleMap(EFI_HANDLE *Handles, HANDLE_ROLE *Roles, UINTN Count)
      : Handles_(Handles), Roles_(Roles), Count_(Count) {}

  // A handle outside the list (an agent or child that vanished meanwhile) is ignored.
  VOID Add(EFI_HANDLE Handle, HANDLE_ROLE Role) {
    for (UINTN Index = 0; Index < Count_; Index++) {
      if (Handles_[Index] == Handle) {
        Roles_[Index] |= Role;
        return;
      }
    }
  }

 private:
  EFI_HANDLE *Handles_;
  HANDLE_ROLE *Roles_;
  UINTN Count_;
};

BOOLEAN ByDriver(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
}

BOOLEAN ByChild(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
  return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
}

// What one open record of a protocol on Handle says about the driver and/or the controller.
VOID ClassifyOpen(RoleMap &Map, EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Controller,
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

VOID ClassifyProtocol(RoleMap &Map, EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Driver,
                      EFI_HANDLE Controller) {
  for (const PROTOCOL_ROLE &Known : kProtocolRoles) {
    if (CompareGuid(Known.Guid, Protocol)) {
      Map.Add(Handle, Known.Role);
    }
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN EntryCount = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Protocol, &Entries, &EntryCount))) {
    return;
  }
  for (UINTN Index = 0; Index < EntryCount; Index++) {
    ClassifyOpen(Map, Handle, Driver, Controller, Entries[Index]);
  }
  if (Entries != nullptr) {
    FreePool(Entries);
  }
}

BOOLEAN Contains(const EFI_HANDLE *Handles, UINTN Count, EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS ClassifyHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                           UINTN *HandleCount, EFI_HANDLE **HandleBuffer, HANDLE_ROLE **HandleType) {
  ASSERT(DriverBindingHandle != nullptr || ControllerHandle != nullptr);
  if ((DriverBindingHandle == nullptr && ControllerHandle == nullptr) || HandleCount == nullptr ||
      HandleBuffer == nullptr || HandleType == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HandleCount = 0;
  *HandleBuffer = nullptr;
  *HandleType = nullptr;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Roles = static_cast<HANDLE_ROLE *>(AllocateZeroedPool(Count * sizeof(HANDLE_ROLE)));
  if (Roles == nullptr) {
    FreePool(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  RoleMap Map(Handles, Roles, Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_HANDLE Handle = Handles[Index];
    EFI_GUID **Protocols = nullptr;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount))) {
      continue;
    }
    if (Handle == ControllerHandle) {
      Map.Add(Handle, kControllerRoles);
    }
    for (UINTN Protocol = 0; Protocol < ProtocolCount; Protocol++) {
      ClassifyProtocol(Map, Handle, Protocols[Protocol], DriverBindingHandle, ControllerHandle);
    }
    if (Protocols != nullptr) {
      FreePool(Protocols);
    }
  }
  *HandleCount = Count;
  *HandleBuffer = Handles;
  *HandleType = Roles;
  return EFI_SUCCESS;
}

EFI_STATUS FindRelatedHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                              UINTN Mask, UINTN *MatchingHandleCount,
                              EFI_HANDLE **MatchingHandleBuffer) {
  if (MatchingHandleCount == nullptr ||
      ((Mask & RoleChild) != 0 && DriverBindingHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  HANDLE_ROLE *Roles = nullptr;
  EFI_STATUS Status = ClassifyHandles(DriverBindingHandle, ControllerHandle, &Count, &Handles, &Roles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Matching = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Roles[Index] & Mask) == Mask) {
      Handles[Matching++] = Handles[Index];
    }
  }
  Status = Matching == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  if (Matching != 0 && MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer =
        static_cast<EFI_HANDLE *>(AllocateZeroedPool((Matching + 1) * sizeof(EFI_HANDLE)));
    if (*MatchingHandleBuffer == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem(*MatchingHandleBuffer, Handles, Matching * sizeof(EFI_HANDLE));
    }
  }
  if (!EFI_ERROR(Status)) {
    *MatchingHandleCount = Matching;
  }
  FreePool(Handles);
  FreePool(Roles);
  return Status;
}

EFI_STATUS FindChildHandles(EFI_HANDLE ControllerHandle, UINTN *ChildCount, EFI_HANDLE **ChildBuffer) {
  if (ChildCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ChildCount = 0;
  if (ChildBuffer != nullptr) {
    *ChildBuffer = nullptr;
  }
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  EFI_STATUS Status = FindRelatedHandles(nullptr, ControllerHandle, RoleDriverBinding | RoleDeviceDriver,
                                         &DriverCount, &Drivers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *AllHandleList = nullptr;
  Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &AllHandleList);
  if (EFI_ERROR(Status) || HandleCount == 0) {
    FreePool(Drivers);
    return EFI_NOT_FOUND;
  }
  FreePool(AllHandleList);
  // A controller has no more children than the database has handles.
  auto *Children = static_cast<EFI_HANDLE *>(AllocateZeroedPool(HandleCount * sizeof(EFI_HANDLE)));
  if (Children == nullptr) {
    FreePool(Drivers);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Found = 0;
  for (UINTN Driver = 0; Driver < DriverCount; Driver++) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(FindRelatedHandles(Drivers[Driver], ControllerHandle, RoleChild | RoleDevice, &Count,
                                     &Handles))) {
      continue;
    }
    for (UINTN Index = 0; Index < Count && Found < HandleCount; Index++) {
      if (!Contains(Children, Found, Handles[Index])) {
        Children[Found++] = Handles[Index];
      }
    }
    FreePool(Handles);
  }
  FreePool(Drivers);
  *ChildCount = Found;
  if (ChildBuffer != nullptr && Found != 0) {
    *ChildBuffer = Children;
  } else {
    FreePool(Children);
  }
  return EFI_SUCCESS;
}
