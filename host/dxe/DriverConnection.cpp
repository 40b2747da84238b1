// ConnectController and DisconnectController (UEFI 2.10, 7.3): driver bindings tried by
// precedence, children found through their BY_CHILD_CONTROLLER records.
#include <algorithm>

#include "Protocol/DriverBinding.h"
#include "host/dxe/Handles.h"

namespace kest::dxe {

// Starts drivers on a controller and stops them again, working from the driver bindings in the
// handle database and the open entries on the controller's protocols. A connect gathers the
// candidate bindings, starts those that support the controller and, if asked, goes on to the child
// handles that ChildrenOf reads from the BY_CHILD_CONTROLLER entries. A disconnect finds the
// agents to stop in the BY_DRIVER entries and the children each must give up first in the
// BY_CHILD_CONTROLLER ones. Supported, Start and Stop may themselves change the database, so
// handles are looked up again after such calls.
std::vector<EFI_HANDLE> HandleDatabase::ChildrenOf(HandleRecord *Controller) const {
  std::vector<EFI_HANDLE> Children;
  for (const auto &Installed : Controller->Protocols) {
    for (const OpenEntry &Entry : Installed->Opens) {
      if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
          std::find(Children.begin(), Children.end(), Entry.Controller) == Children.end()) {
        Children.push_back(Entry.Controller);
      }
    }
  }
  return Children;
}

EFI_STATUS HandleDatabase::ConnectSingle(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                         const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  // Precedence: the caller's list in its order, then every other binding by Version, highest
  // first (installation order among equals).
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Drivers;
  // A handle that is gone and one without a driver binding both give null, so the loop below can
  // skip either.
  auto BindingOn = [this](EFI_HANDLE Handle) -> EFI_DRIVER_BINDING_PROTOCOL * {
    HandleRecord *Record = FindHandle(Handle);
    Interface *Binding =
        Record == nullptr ? nullptr : FindInterface(Record, gEfiDriverBindingProtocolGuid);
    return Binding == nullptr ? nullptr
                              : static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Binding->Pointer);
  };
  // The list carries no count: it ends at the first null handle, and a null list is simply empty.
  for (EFI_HANDLE *Override = DriverImageHandle; Override != nullptr && *Override != nullptr;
       Override++) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOn(*Override);
    if (Binding != nullptr && std::find(Drivers.begin(), Drivers.end(), Binding) == Drivers.end()) {
      Drivers.push_back(Binding);
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Others;
  if (ProtocolEntry *Entry = FindProtocol(gEfiDriverBindingProtocolGuid)) {
    for (Interface *Installed : Entry->Interfaces) {
      auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Installed->Pointer);
      if (Binding != nullptr &&
          std::find(Drivers.begin(), Drivers.end(), Binding) == Drivers.end()) {
        Others.push_back(Binding);
      }
    }
  }
  // Versions 0x10, 0x20, 0x10 become 0x20 followed by the two 0x10 in installation order, which a
  // plain sort would not promise.
  std::stable_sort(Others.begin(), Others.end(),
                   [](const EFI_DRIVER_BINDING_PROTOCOL *A, const EFI_DRIVER_BINDING_PROTOCOL *B) {
                     return A->Version > B->Version;
                   });
  Drivers.insert(Drivers.end(), Others.begin(), Others.end());
  if (Drivers.empty()) {
    return EFI_NOT_FOUND;
  }
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(RemainingDevicePath);
  std::vector<bool> Tried(Drivers.size(), false);
  bool OneStarted = false;
  // After each start the search begins again from the top: a started driver may make the
  // controller look different to those after it.
  for (bool Found = true; Found;) {
    Found = false;
    for (size_t Index = 0; Index < Drivers.size() && !Found; Index++) {
      // The handle is checked each time because a driver started earlier in the search may have
      // removed it.
      if (Tried[Index] || !IsHandle(ControllerHandle)) {
        continue;
      }
      EFI_DRIVER_BINDING_PROTOCOL *Binding = Drivers[Index];
      if (!EFI_ERROR(Binding->Supported(Binding, ControllerHandle, Remaining))) {
        // Set whatever Start returns, so a driver is started at most once and the outer loop must
        // end. A driver that refused keeps its flag clear: if A refuses and B starts, the next
        // pass asks A again.
        Tried[Index] = true;
        Found = true;
        if (!EFI_ERROR(Binding->Start(Binding, ControllerHandle, Remaining))) {
          OneStarted = true;
        }
      }
    }
  }
  return OneStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The controller comes first, as its children may exist only once a bus driver has started on it.
// Children are connected without the caller's driver list or remaining path, and their results do
// not change the status returned.
EFI_STATUS HandleDatabase::ConnectController(EFI_HANDLE ControllerHandle,
                                             EFI_HANDLE *DriverImageHandle,
                                             const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                             BOOLEAN Recursive) {
  if (!IsHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConnectSingle(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  HandleRecord *Record = FindHandle(ControllerHandle);
  if (!Recursive || Record == nullptr) {
    return Status;
  }
  // ChildrenOf returns a list of its own, so connecting one child may change the open entries
  // without upsetting this loop.
  for (EFI_HANDLE Child : ChildrenOf(Record)) {
    if (IsHandle(Child)) {
      (void)ConnectController(Child, nullptr, nullptr, TRUE);
    }
  }
  return Status;
}

EFI_STATUS HandleDatabase::DisconnectController(EFI_HANDLE ControllerHandle,
                                                EFI_HANDLE DriverImageHandle,
                                                EFI_HANDLE ChildHandle) {
  HandleRecord *Record = FindHandle(ControllerHandle);
  if (Record == nullptr || (DriverImageHandle != nullptr && !IsHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !IsHandle(ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  // The drivers managing the controller: those holding one of its protocols BY_DRIVER.
  std::vector<EFI_HANDLE> Managers;
  // Collected before any Stop runs, since a driver closes its entries as it stops and would
  // disturb this walk.
  for (const auto &Installed : Record->Protocols) {
    for (const OpenEntry &Entry : Installed->Opens) {
      if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          (DriverImageHandle == nullptr || Entry.Agent == DriverImageHandle) &&
          std::find(Managers.begin(), Managers.end(), Entry.Agent) == Managers.end()) {
        Managers.push_back(Entry.Agent);
      }
    }
  }
  // With no driver to stop the controller already is as the caller wants it, so this counts as
  // success.
  if (Managers.empty()) {
    return EFI_SUCCESS;
  }
  UINTN Stopped = 0;
  bool Failed = false;
  for (EFI_HANDLE Driver : Managers) {
    // Both records are fetched anew for each driver: the Stop before may have removed either
    // handle.
    Record = FindHandle(ControllerHandle);
    HandleRecord *DriverRecord = FindHandle(Driver);
    Interface *BindingInterface = DriverRecord == nullptr
                                      ? nullptr
                                      : FindInterface(DriverRecord, gEfiDriverBindingProtocolGuid);
    if (Record == nullptr) {
      break;
    }
    if (BindingInterface == nullptr) {
      if (DriverImageHandle != nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      continue;
    }
    auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(BindingInterface->Pointer);
    std::vector<EFI_HANDLE> Children;
    for (const auto &Installed : Record->Protocols) {
      for (const OpenEntry &Entry : Installed->Opens) {
        if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            Entry.Agent == Driver &&
            std::find(Children.begin(), Children.end(), Entry.Controller) == Children.end()) {
          Children.push_back(Entry.Controller);
        }
      }
    }
    // A driver that does not manage the named child is passed over and counts neither as stopped
    // nor as failed.
    if (ChildHandle != nullptr &&
        std::find(Children.begin(), Children.end(), ChildHandle) == Children.end()) {
      continue;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    UINTN ChildrenStopped = 0;
    // If the driver has children C1 and C2 and only C1 is named, one of two is stopped and the
    // driver keeps running. If C1 is its only child, the counts match and the second Stop, with no
    // children, ends the driver too.
    if (!Children.empty()) {
      if (ChildHandle != nullptr) {
        ChildrenStopped = 1;
        Status = Binding->Stop(Binding, ControllerHandle, 1, &ChildHandle);
      } else {
        ChildrenStopped = Children.size();
        Status = Binding->Stop(Binding, ControllerHandle, Children.size(), Children.data());
      }
    }
    // The driver itself stops only once none of its children is left.
    if (!EFI_ERROR(Status) && (ChildHandle == nullptr || ChildrenStopped == Children.size())) {
      Status = Binding->Stop(Binding, ControllerHandle, 0, nullptr);
    }
    if (EFI_ERROR(Status)) {
      Failed = true;
    } else {
      Stopped++;
    }
  }
  // One driver that stopped outweighs others that failed.
  if (Stopped > 0) {
    return EFI_SUCCESS;
  }
  return Failed ? EFI_DEVICE_ERROR : EFI_NOT_FOUND;
}

}  // namespace kest::dxe
