// How handles relate to a driver and a controller: every handle's role from the protocols it
// carries and the open records of those protocols, and the searches built on the roles.
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/LoadedImage.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/HandleRelationsCache.h"
#include "shell/lib/HandleRoleRules.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

using namespace HandleRoles;

// The roles of every handle of a list, by handle.
class RoleMap {
 public:
  // Handles and Roles are parallel arrays of Count entries that the map borrows and does not free.
  // Roles has to start zeroed, because Add only sets bits.
  RoleMap(EFI_HANDLE *Handles, HANDLE_ROLE *Roles, UINTN Count)
      : Handles_(Handles), Roles_(Roles), Count_(Count) {}

  // A handle outside the list (an agent or child that vanished meanwhile) is ignored.
  VOID Add(EFI_HANDLE Handle, HANDLE_ROLE Role) {
    for (UINTN Index = 0; Index < Count_; Index++) {
      if (Handles_[Index] == Handle) {
        // Roles accumulate, so a handle named by several records keeps what each of them said.
        // Stopping at the first match is enough because the database list holds a handle once.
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

// Derives roles from one protocol on Handle in two ways: from the protocol's identity through
// kProtocolRoles, and from its open records through ClassifyOpen. The second can also give roles
// to other handles, namely the agent and the child a record names, so a handle's roles are final
// only after the whole list has been walked.
VOID ClassifyProtocol(RoleMap &Map, EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Driver,
                      EFI_HANDLE Controller) {
  for (const PROTOCOL_ROLE &Known : kProtocolRoles) {
    if (CompareGuid(Known.Guid, Protocol)) {
      Map.Add(Handle, Known.Role);
    }
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN EntryCount = 0;
  // Without open records the role from the protocol itself, added above, still stands.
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

// Gives every handle in the database its roles towards the driver, the controller or both; either
// may be null, but not both. On success the caller owns two parallel arrays, handles and roles,
// and frees each of them. On failure the count stays 0 and both pointers stay null, provided the
// arguments were valid.
EFI_STATUS ClassifyHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                           UINTN *HandleCount, EFI_HANDLE **HandleBuffer,
                           HANDLE_ROLE **HandleType) {
  // clang-format off
  ASSERT(DriverBindingHandle != ((void *) 0) || ControllerHandle != ((void *) 0));
  // clang-format on
  if ((DriverBindingHandle == nullptr && ControllerHandle == nullptr) || HandleCount == nullptr ||
      HandleBuffer == nullptr || HandleType == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HandleCount = 0;
  *HandleBuffer = nullptr;
  *HandleType = nullptr;
  // While a snapshot is held, the answer comes from it instead of a fresh walk over handles,
  // protocols and open records.
  if (HandleRelationsCached()) {
    return CachedClassifyHandles(DriverBindingHandle, ControllerHandle, HandleCount, HandleBuffer,
                                 HandleType);
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Zeroed, since a handle that nothing mentions must end with no role bits.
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
    // A handle whose protocols cannot be listed stays in the result; records on other handles can
    // still give it roles.
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount))) {
      continue;
    }
    // The controller gets its roles for being the one asked about, even when no record mentions it
    // and it carries no device path.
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

// Finds the handles that hold all the bits of Mask, not just one of them: with RoleDriverBinding |
// RoleDeviceDriver, a handle that has only RoleDriverBinding is passed over. MatchingHandleBuffer
// may be null when only the count is wanted; otherwise the caller frees the array.
EFI_STATUS FindRelatedHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                              UINTN Mask, UINTN *MatchingHandleCount,
                              EFI_HANDLE **MatchingHandleBuffer) {
  // Children are searched per driver, so RoleChild without a driver handle is refused.
  if (MatchingHandleCount == nullptr ||
      ((Mask & RoleChild) != 0 && DriverBindingHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  // The snapshot search looks only at handles its open records touch. A mask of protocol roles
  // alone, such as RoleImage, can match untouched handles and therefore takes the path through
  // ClassifyHandles, as do two null handles, which are rejected there.
  if (HandleRelationsCached() && (Mask & kRelationRoles) != 0 &&
      (DriverBindingHandle != nullptr || ControllerHandle != nullptr)) {
    return CachedFindRelatedHandles(DriverBindingHandle, ControllerHandle, Mask,
                                    MatchingHandleCount, MatchingHandleBuffer);
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  HANDLE_ROLE *Roles = nullptr;
  EFI_STATUS Status =
      ClassifyHandles(DriverBindingHandle, ControllerHandle, &Count, &Handles, &Roles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Matching = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Matches are packed to the front of the same array. Matching never exceeds Index, so no
    // unread entry is overwritten: matches at 1 and 3 move to 0 and 1.
    if ((Roles[Index] & Mask) == Mask) {
      Handles[Matching++] = Handles[Index];
    }
  }
  Status = Matching == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  // The extra zeroed entry leaves a null handle after the matches; the reported count does not
  // include it.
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

// Collects the children of a controller in two stages: first the drivers that manage it, then the
// children each of those drivers made on it. No managing driver gives EFI_NOT_FOUND, while drivers
// without children give EFI_SUCCESS with a count of 0.
EFI_STATUS FindChildHandles(EFI_HANDLE ControllerHandle, UINTN *ChildCount,
                            EFI_HANDLE **ChildBuffer) {
  if (ChildCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ChildCount = 0;
  if (ChildBuffer != nullptr) {
    *ChildBuffer = nullptr;
  }
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  // The null driver handle means any driver. RoleDeviceDriver comes from the controller's open
  // records and RoleDriverBinding from the agent's own protocols.
  EFI_STATUS Status = FindRelatedHandles(
      nullptr, ControllerHandle, RoleDriverBinding | RoleDeviceDriver, &DriverCount, &Drivers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN HandleCount = 0;
  if (HandleRelationsCached()) {
    HandleCount = CachedHandleCount();
  } else {
    EFI_HANDLE *AllHandleList = nullptr;
    Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &AllHandleList);
    if (EFI_ERROR(Status)) {
      HandleCount = 0;
    } else {
      FreePool(AllHandleList);
    }
  }
  if (HandleCount == 0) {
    FreePool(Drivers);
    return EFI_NOT_FOUND;
  }
  // The array grows with what each driver made: sized by the database, it would cost every
  // controller of a listing as much as all handles together.
  EFI_HANDLE *Children = nullptr;
  UINTN Found = 0;
  for (UINTN Driver = 0; Driver < DriverCount; Driver++) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // A driver that made no children here yields EFI_NOT_FOUND and adds nothing.
    if (EFI_ERROR(FindRelatedHandles(Drivers[Driver], ControllerHandle, RoleChild | RoleDevice,
                                     &Count, &Handles))) {
      continue;
    }
    // Room is made for the case that none of the new handles is a repeat. With 3 found and 2 more
    // coming, the array holds 5; if one is a repeat, Found becomes 4 and the next resize carries
    // over just those 4.
    auto *Grown = static_cast<EFI_HANDLE *>(
        ResizePool(Found * sizeof(EFI_HANDLE), (Found + Count) * sizeof(EFI_HANDLE), Children));
    if (Grown == nullptr) {
      FreePool(Handles);
      if (Children != nullptr) {
        FreePool(Children);
      }
      FreePool(Drivers);
      return EFI_OUT_OF_RESOURCES;
    }
    Children = Grown;
    // One driver's search gives each handle once; only a later driver's can repeat one.
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Driver == 0 || !Contains(Children, Found, Handles[Index])) {
        Children[Found++] = Handles[Index];
      }
    }
    FreePool(Handles);
  }
  FreePool(Drivers);
  *ChildCount = Found;
  // The array passes to the caller only if it was asked for and holds something; otherwise it is
  // freed here.
  if (ChildBuffer != nullptr && Found != 0) {
    *ChildBuffer = Children;
  } else if (Children != nullptr) {
    FreePool(Children);
  }
  return EFI_SUCCESS;
}
