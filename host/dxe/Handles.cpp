// Protocol installation, open records, notifications and the locate services.
#include "host/dxe/Handles.h"

#include <algorithm>
#include <cstring>

#include "Protocol/DevicePath.h"

namespace kest::dxe {

namespace {

// Keeps the database of handles, the protocols installed on them and who has them open. A handle
// record owns its interfaces; a protocol entry lists the interfaces installed under its GUID, and
// a registration queues those it has not yet reported. Install and uninstall must keep these three
// views in step, since they share plain pointers. Installing ends by signalling the registered
// events, which may run foreign code at once, while uninstalling first makes drivers let go
// through DisconnectController. The locate services only read these lists, apart from taking
// reported interfaces off a registration's queue.
constexpr UINT32 kPlainOpens = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;

// Turns the GUID into a byte array, which brings the comparison a map key needs. Equal GUIDs give
// equal keys because the structure has no padding.
std::array<UINT8, 16> Key(const EFI_GUID &Guid) {
  std::array<UINT8, 16> Bytes;
  std::memcpy(Bytes.data(), &Guid, sizeof(Guid));
  return Bytes;
}

// Bytes of a device path instance before its end node; a node shorter than its own header
// ends the walk, so a malformed path is never read past.
UINTN InstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Bounds the walk over a path that has no end node; the size is checked before each node is
  // read.
  constexpr UINTN kLimit = 0x100000;
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  UINTN Size = 0;
  while (Size < kLimit && Node[Size] != END_DEVICE_PATH_TYPE) {
    // The length is stored low byte first: bytes 0x0C and 0x01 give 0x010C, or 268.
    UINTN Length = Node[Size + 2] | (Node[Size + 3] << 8);
    if (Length < END_DEVICE_PATH_LENGTH) {
      break;
    }
    Size += Length;
  }
  return Size;
}

}  // namespace

// The hook ties registrations to their event: when the event closes, each registration on it
// leaves both the protocol's notify list and the map. The list goes first, as it holds a plain
// pointer to what the map is about to free.
HandleDatabase::HandleDatabase(EventServices &Events, MemoryArena &Memory)
    : Events_(Events), Memory_(Memory) {
  Events_.OnClose([this](EFI_EVENT Event) {
    for (auto It = Registrations_.begin(); It != Registrations_.end();) {
      if (It->second->Event == Event) {
        auto &Notifies = It->second->Protocol->Notifies;
        Notifies.erase(std::remove(Notifies.begin(), Notifies.end(), It->second.get()),
                       Notifies.end());
        // Erasing returns the next position, so the loop goes on correctly and finds further
        // registrations of the same event.
        It = Registrations_.erase(It);
      } else {
        ++It;
      }
    }
  });
}

HandleDatabase::~HandleDatabase() = default;

HandleDatabase::ProtocolEntry *HandleDatabase::FindProtocol(const EFI_GUID &Guid) const {
  auto It = Protocols_.find(Key(Guid));
  return It == Protocols_.end() ? nullptr : It->second.get();
}

// Creates the entry on first use, which may be a registration made before the protocol is ever
// installed. An entry can therefore exist with no interfaces, and lookups must allow for that.
HandleDatabase::ProtocolEntry *HandleDatabase::FindOrAddProtocol(const EFI_GUID &Guid) {
  auto &Entry = Protocols_[Key(Guid)];
  if (!Entry) {
    Entry = std::make_unique<ProtocolEntry>();
    Entry->Guid = Guid;
  }
  return Entry.get();
}

// The key is the record's own address. Looking it up before use is what lets the services reject a
// handle that has been removed.
HandleDatabase::HandleRecord *HandleDatabase::FindHandle(EFI_HANDLE Handle) const {
  auto It = Handles_.find(Handle);
  return It == Handles_.end() ? nullptr : It->second.get();
}

HandleDatabase::Interface *HandleDatabase::FindInterface(HandleRecord *Record,
                                                         const EFI_GUID &Guid) const {
  for (auto &Candidate : Record->Protocols) {
    if (SameGuid(Candidate->Protocol->Guid, Guid)) {
      return Candidate.get();
    }
  }
  return nullptr;
}

// The map's order says nothing about age, so the records are sorted by Serial, which grows with
// each new handle. Callers get the handles in the order they were created.
std::vector<EFI_HANDLE> HandleDatabase::HandlesInOrder() const {
  std::vector<HandleRecord *> Records;
  for (const auto &[Handle, Record] : Handles_) {
    Records.push_back(Record.get());
  }
  std::sort(Records.begin(), Records.end(),
            [](const HandleRecord *A, const HandleRecord *B) { return A->Serial < B->Serial; });
  return std::vector<EFI_HANDLE>(Records.begin(), Records.end());
}

void HandleDatabase::Notify(Interface *Installed) {
  // Copied: a notify function may register or close while the list is walked.
  std::vector<Registration *> Notifies = Installed->Protocol->Notifies;
  // The queues are filled before the first signal. A notify function may uninstall this interface,
  // and ForgetInterface can only take it off queues it is already on; adding it afterwards would
  // leave a dangling pointer.
  for (Registration *Waiting : Notifies) {
    Waiting->Unseen.push_back(Installed);
  }
  for (Registration *Waiting : Notifies) {
    // A notify run by an earlier signal may have closed this event and freed its registration, so
    // the copied pointer is checked against the map before it is followed.
    if (Registrations_.count(Waiting) != 0) {
      (void)Events_.SignalEvent(Waiting->Event);
    }
  }
}

// Takes the interface out of the protocol's list and the queues of its registrations, and only
// then out of the handle's list, which owns it. That last step frees it, so the caller must not
// use the pointer again.
void HandleDatabase::ForgetInterface(Interface *Removed) {
  auto &List = Removed->Protocol->Interfaces;
  List.erase(std::remove(List.begin(), List.end(), Removed), List.end());
  for (Registration *Waiting : Removed->Protocol->Notifies) {
    auto &Unseen = Waiting->Unseen;
    Unseen.erase(std::remove(Unseen.begin(), Unseen.end(), Removed), Unseen.end());
  }
  auto &Owned = Removed->Owner->Protocols;
  Owned.erase(std::remove_if(Owned.begin(), Owned.end(),
                             [Removed](const std::unique_ptr<Interface> &Item) {
                               return Item.get() == Removed;
                             }),
              Owned.end());
}

// A handle exists only as long as it carries a protocol. Erasing the record makes the handle value
// invalid for later calls.
void HandleDatabase::RemoveIfEmpty(HandleRecord *Record) {
  if (Record->Protocols.empty()) {
    Handles_.erase(Record);
  }
}

// A null *Handle asks for a new handle; otherwise the handle must exist and must not carry the
// protocol yet. A null Interface is accepted, as some protocols are mere markers.
EFI_STATUS HandleDatabase::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType,
                                                    VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = FindHandle(*Handle);
    if (Record == nullptr || FindInterface(Record, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    auto New = std::make_unique<HandleRecord>();
    New->Serial = NextSerial_++;
    Record = New.get();
    // The record's address serves as the handle, and moving the owning pointer into the map leaves
    // that address unchanged.
    Handles_.emplace(Record, std::move(New));
  }
  auto New = std::make_unique<HandleDatabase::Interface>();
  New->Protocol = FindOrAddProtocol(*Protocol);
  New->Owner = Record;
  New->Pointer = Interface;
  HandleDatabase::Interface *Installed = New.get();
  // The handle's list takes ownership, while the protocol's list below gets a plain pointer,
  // appended so that the list stays in installation order.
  Record->Protocols.push_back(std::move(New));
  Installed->Protocol->Interfaces.push_back(Installed);
  *Handle = Record;
  // Comes last because the notify function may run within this call and must find the interface in
  // both lists.
  Notify(Installed);
  return EFI_SUCCESS;
}

// Tries to clear the interface of its users before it is removed or replaced. Drivers are
// disconnected one at a time, then the plain opens are dropped, since those have no one to ask.
// Entries still left, such as exclusive or child controller ones, make it fail, and the controller
// is connected again to bring back the drivers already stopped.
bool HandleDatabase::ReleaseInterface(EFI_HANDLE Handle, Interface *Target) {
  bool Released = true;
  std::vector<EFI_HANDLE> Tried;
  // The search begins anew each round, because a disconnect changes Opens and makes older
  // iterators invalid.
  for (;;) {
    auto Driver =
        std::find_if(Target->Opens.begin(), Target->Opens.end(), [](const OpenEntry &Entry) {
          return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
        });
    if (Driver == Target->Opens.end()) {
      break;
    }
    EFI_HANDLE Agent = Driver->Agent;
    // A driver whose Stop left its record in place is not asked twice.
    if (std::find(Tried.begin(), Tried.end(), Agent) != Tried.end() ||
        EFI_ERROR(DisconnectController(Handle, Agent, nullptr))) {
      Released = false;
      break;
    }
    Tried.push_back(Agent);
  }
  if (Released) {
    auto &Opens = Target->Opens;
    Opens.erase(std::remove_if(
                    Opens.begin(), Opens.end(),
                    [](const OpenEntry &Entry) { return (Entry.Attributes & kPlainOpens) != 0; }),
                Opens.end());
  }
  if (!Released || !Target->Opens.empty()) {
    (void)ConnectController(Handle, nullptr, nullptr, TRUE);
    return false;
  }
  return true;
}

EFI_STATUS HandleDatabase::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                      VOID *Interface) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleDatabase::Interface *Target = FindInterface(Record, *Protocol);
  // The pointer must match as well as the GUID, so a caller cannot remove an interface another has
  // put in its place.
  if (Target == nullptr || Target->Pointer != Interface) {
    return EFI_NOT_FOUND;
  }
  if (!ReleaseInterface(Handle, Target)) {
    return EFI_ACCESS_DENIED;
  }
  // The interface goes first, since only then can the handle be seen to be empty. Neither Target
  // nor, perhaps, Record exists after these two calls.
  ForgetInterface(Target);
  RemoveIfEmpty(Record);
  return EFI_SUCCESS;
}

// Swaps the pointer in place, so the interface keeps its position in the protocol's list and the
// handle never becomes empty. Drivers are stopped before the swap and connected after it, which
// lets them open the new interface.
EFI_STATUS HandleDatabase::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                      VOID *OldInterface, VOID *NewInterface) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Target = FindInterface(Record, *Protocol);
  if (Target == nullptr || Target->Pointer != OldInterface) {
    return EFI_NOT_FOUND;
  }
  if (!ReleaseInterface(Handle, Target)) {
    return EFI_ACCESS_DENIED;
  }
  Target->Pointer = NewInterface;
  (void)ConnectController(Handle, nullptr, nullptr, TRUE);
  // The drivers just connected may have removed the handle or the interface, so both are found
  // again before registrations are told.
  if (FindHandle(Handle) == Record && FindInterface(Record, *Protocol) == Target) {
    Notify(Target);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle,
                                                             const ProtocolPairs &Pairs) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Notifies run once every interface is in place.
  EFI_TPL Old = Events_.RaiseTpl(TPL_NOTIFY);
  // Kept because the first install may write a new handle into *Handle, which must not reach the
  // caller if a later one fails.
  EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (; Installed < Pairs.size(); Installed++) {
    const auto &[Guid, Pointer] = Pairs[Installed];
    if (Guid == nullptr) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    if (SameGuid(*Guid, gEfiDevicePathProtocolGuid) && Pointer != nullptr) {
      // The same device path on two handles would make LocateDevicePath ambiguous.
      auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pointer);
      EFI_HANDLE Existing = nullptr;
      // A match alone is not enough, as a parent's path matches too. Only when nothing but the end
      // node remains is the whole path already on a handle.
      if (!EFI_ERROR(LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Existing)) &&
          Remaining->Type == END_DEVICE_PATH_TYPE) {
        Status = EFI_ALREADY_STARTED;
        break;
      }
    }
    Status = InstallProtocolInterface(Handle, Guid, EFI_NATIVE_INTERFACE, Pointer);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    // Installed is the index of the pair that failed, so the decrement first reaches the last one
    // that succeeded, and the pairs are undone in reverse. If the third of three fails, pairs 1
    // and 0 are removed.
    while (Installed-- > 0) {
      (void)UninstallProtocolInterface(*Handle, Pairs[Installed].first, Pairs[Installed].second);
    }
    *Handle = Original;
  }
  Events_.RestoreTpl(Old);
  return Status;
}

// Removes the pairs in order and stops at the first failure; the ones before it are then installed
// again. Whatever the cause, the caller sees EFI_INVALID_PARAMETER.
EFI_STATUS HandleDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle,
                                                               const ProtocolPairs &Pairs) {
  size_t Removed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Removed < Pairs.size(); Removed++) {
    Status = UninstallProtocolInterface(Handle, Pairs[Removed].first, Pairs[Removed].second);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  // Put back what went, on the same handle while it still exists.
  EFI_HANDLE Target = Removed > 0 && !IsHandle(Handle) ? nullptr : Handle;
  // Removed itself is the pair that failed and is still in place, so it is not touched. If Target
  // starts as null, the first install fills in a new handle and the rest join it there.
  for (size_t Index = 0; Index < Removed; Index++) {
    (void)InstallProtocolInterface(&Target, Pairs[Index].first, EFI_NATIVE_INTERFACE,
                                   Pairs[Index].second);
  }
  return EFI_INVALID_PARAMETER;
}

// A plain open on behalf of the platform's image, with no controller. It shares the checks of
// OpenProtocol and, being a plain open, does not block a later uninstall.
EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID **Interface) {
  return OpenProtocol(Handle, Protocol, Interface, PlatformImage_, nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// Unseen starts out empty, so only interfaces installed or reinstalled from now on are reported.
// The registration's address is the key handed back to the caller.
EFI_STATUS HandleDatabase::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                  VOID **Registration) {
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr ||
      !Events_.IsEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  auto New = std::make_unique<HandleDatabase::Registration>();
  New->Protocol = FindOrAddProtocol(*Protocol);
  New->Event = Event;
  New->Protocol->Notifies.push_back(New.get());
  *Registration = New.get();
  Registrations_.emplace(New.get(), std::move(New));
  return EFI_SUCCESS;
}

// Finds handles for both locate services without changing anything. A registration yields at most
// one handle, the oldest not yet reported, and it stays queued until the caller has delivered it.
// An empty result is left for the caller to turn into EFI_NOT_FOUND.
std::vector<EFI_HANDLE> HandleDatabase::Search(EFI_LOCATE_SEARCH_TYPE SearchType,
                                               const EFI_GUID *Protocol, VOID *SearchKey,
                                               EFI_STATUS *Status) {
  *Status = EFI_SUCCESS;
  std::vector<EFI_HANDLE> Found;
  switch (SearchType) {
    case AllHandles:
      return HandlesInOrder();
    case ByRegisterNotify: {
      // SearchKey comes from outside, so it is used only as a map key and not followed until it is
      // found.
      auto It = Registrations_.find(SearchKey);
      if (It == Registrations_.end()) {
        *Status = EFI_INVALID_PARAMETER;
      } else if (!It->second->Unseen.empty()) {
        Found.push_back(It->second->Unseen.front()->Owner);
      }
      return Found;
    }
    case ByProtocol:
      if (Protocol == nullptr) {
        *Status = EFI_INVALID_PARAMETER;
      } else if (ProtocolEntry *Entry = FindProtocol(*Protocol)) {
        for (Interface *Installed : Entry->Interfaces) {
          Found.push_back(Installed->Owner);
        }
      }
      return Found;
  }
  *Status = EFI_INVALID_PARAMETER;
  return Found;
}

// The usual two calls work here: with three handles of 8 bytes and a size of 0, the first sets the
// size to 24 and returns EFI_BUFFER_TOO_SMALL, and the second fills the buffer.
EFI_STATUS HandleDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                        VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested only after the size, so that a null buffer with a size of 0 is a valid way to ask how
  // much is needed.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(Found.begin(), Found.end(), Buffer);
  *BufferSize = Needed;
  // Taken off the queue only once the handle is in the caller's buffer; a buffer that was too
  // small must not lose it. Search has found the key, so the lookup cannot add an entry.
  if (SearchType == ByRegisterNotify) {
    Registrations_[SearchKey]->Unseen.pop_front();
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  EFI_STATUS Status;
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, &Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  auto *Copy =
      static_cast<EFI_HANDLE *>(Memory_.AllocateBootData(Found.size() * sizeof(EFI_HANDLE)));
  // On this failure the queue below is left alone, so a registration reports the same handle at
  // the next call.
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(Found.begin(), Found.end(), Copy);
  if (SearchType == ByRegisterNotify) {
    Registrations_[SearchKey]->Unseen.pop_front();
  }
  *NoHandles = Found.size();
  *Buffer = Copy;
  return EFI_SUCCESS;
}

// Finds the handle with the protocol whose device path is the longest leading part of the one
// given, then moves the caller's pointer past that part. If the source has 18 bytes before its end
// node and handles have matching paths of 12 and 18, the second wins and the pointer lands on the
// end node. On failure neither output is changed.
EFI_STATUS HandleDatabase::LocateDevicePath(const EFI_GUID *Protocol,
                                            EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                            EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Entry = FindProtocol(*Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Source = *DevicePath;
  UINTN SourceSize = InstanceSize(Source);
  EFI_HANDLE Best = nullptr;
  UINTN BestSize = 0;
  for (Interface *Installed : Entry->Interfaces) {
    // The protocol searched for may be any, so the path is fetched from the same handle; handles
    // without one cannot match.
    Interface *Path = FindInterface(Installed->Owner, gEfiDevicePathProtocolGuid);
    if (Path == nullptr || Path->Pointer == nullptr) {
      continue;
    }
    // Whole nodes compare equal byte for byte, so a match always ends on a node boundary.
    UINTN Size = InstanceSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path->Pointer));
    // The size test comes before the comparison, which must not run beyond the source path. The
    // test for null lets an empty path of size 0 match when nothing better does, and the strict
    // comparison leaves equal lengths to the one installed first.
    if (Size <= SourceSize && (Best == nullptr || Size > BestSize) &&
        std::memcmp(Source, Path->Pointer, Size) == 0) {
      Best = Installed->Owner;
      BestSize = Size;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINTN>(Source) + BestSize);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // A registration hands out its interfaces one per call, oldest first. EFI_NOT_FOUND tells the
  // caller that its queue is used up.
  if (Registration != nullptr) {
    auto It = Registrations_.find(Registration);
    if (It == Registrations_.end() || It->second->Unseen.empty()) {
      return EFI_NOT_FOUND;
    }
    *Interface = It->second->Unseen.front()->Pointer;
    It->second->Unseen.pop_front();
    return EFI_SUCCESS;
  }
  ProtocolEntry *Entry = FindProtocol(*Protocol);
  // An entry may be empty, either left behind by an uninstall or made by a registration, so both
  // cases are tested. The callback hears of the missing protocol before the caller gets the error.
  if (Entry == nullptr || Entry->Interfaces.empty()) {
    if (ProtocolMissing_) {
      ProtocolMissing_(*Protocol);
    }
    return EFI_NOT_FOUND;
  }
  *Interface = Entry->Interfaces.front()->Pointer;
  return EFI_SUCCESS;
}

// Checks the arguments the open mode needs, settles conflicts with those who already have the
// interface, and then records the open. Only driver and exclusive opens can conflict; the rest are
// just noted. The records made here are what DisconnectController and ReleaseInterface later go
// by.
EFI_STATUS HandleDatabase::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A test open asks only whether the protocol is there, so Interface may be null and is not
  // written. For the other modes it is cleared first, so that a failure does not leave an old
  // pointer behind.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
  }
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole value is matched, so combinations other than BY_DRIVER with EXCLUSIVE are refused. A
  // child must differ from the handle it is opened on, or ConnectController could descend into the
  // same handle again.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle) || ControllerHandle == Handle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(AgentHandle)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  HandleDatabase::Interface *Target = FindInterface(Record, *Protocol);
  if (Target == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const bool WantsDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  if (WantsDriver || WantsExclusive) {
    // Looked for in a pass of its own, ahead of the conflicts: the agent's own BY_DRIVER entry
    // would otherwise be taken for a rival and give EFI_ACCESS_DENIED.
    for (const OpenEntry &Entry : Target->Opens) {
      if (WantsDriver && Entry.Agent == AgentHandle && Entry.Attributes == Attributes) {
        // A bus driver asking again gets the interface it already holds.
        if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
          *Interface = Target->Pointer;
        }
        return EFI_ALREADY_STARTED;
      }
    }
    for (const OpenEntry &Entry : Target->Opens) {
      // An exclusive holder blocks both kinds of request. A BY_DRIVER holder blocks another plain
      // BY_DRIVER open, but not an exclusive one, which goes on to disconnect that holder below.
      if ((Entry.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0 ||
          (!WantsExclusive && (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0)) {
        return EFI_ACCESS_DENIED;
      }
    }
    if (WantsExclusive) {
      // Exclusive access asks every driver that holds the interface to let go.
      std::vector<EFI_HANDLE> Tried;
      for (;;) {
        // Found again on each round, since a driver's Stop may have removed the interface or the
        // whole handle and left the old pointers dangling.
        Record = FindHandle(Handle);
        Target = Record == nullptr ? nullptr : FindInterface(Record, *Protocol);
        if (Target == nullptr) {
          return EFI_UNSUPPORTED;
        }
        auto Driver =
            std::find_if(Target->Opens.begin(), Target->Opens.end(), [](const OpenEntry &Entry) {
              return (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
            });
        if (Driver == Target->Opens.end()) {
          break;
        }
        EFI_HANDLE Holder = Driver->Agent;
        // A holder met a second time has kept its entry although its disconnect succeeded; giving
        // up here keeps the loop from running for ever.
        if (std::find(Tried.begin(), Tried.end(), Holder) != Tried.end() ||
            EFI_ERROR(DisconnectController(Handle, Holder, nullptr))) {
          return EFI_ACCESS_DENIED;
        }
        Tried.push_back(Holder);
      }
    }
  }
  // Without an agent there is no one to attribute the open to, so it succeeds but leaves no
  // record.
  if (AgentHandle != nullptr) {
    auto Same =
        std::find_if(Target->Opens.begin(), Target->Opens.end(), [&](const OpenEntry &Entry) {
          return Entry.Agent == AgentHandle && Entry.Controller == ControllerHandle &&
                 Entry.Attributes == Attributes &&
                 (Entry.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) == 0;
        });
    // Repeated opens by the same agent, controller and mode share one entry: three of them give an
    // OpenCount of 3. Exclusive opens are kept out of this and get an entry of their own.
    if (Same != Target->Opens.end()) {
      Same->OpenCount++;
    } else {
      Target->Opens.push_back(OpenEntry{AgentHandle, ControllerHandle, Attributes, 1});
    }
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *Interface = Target->Pointer;
  }
  return EFI_SUCCESS;
}

// Removes the agent's entries for this controller in whatever mode they were opened and however
// high their OpenCount, so one close undoes several opens. A null controller matches only entries
// made without one.
EFI_STATUS HandleDatabase::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr || !IsHandle(AgentHandle) ||
      (ControllerHandle != nullptr && !IsHandle(ControllerHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Target = FindInterface(Record, *Protocol);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto &Opens = Target->Opens;
  auto Kept = std::remove_if(Opens.begin(), Opens.end(), [&](const OpenEntry &Entry) {
    return Entry.Agent == AgentHandle && Entry.Controller == ControllerHandle;
  });
  // The iterator marks the end of the entries that stay; if it equals the old end, none matched.
  if (Kept == Opens.end()) {
    return EFI_NOT_FOUND;
  }
  Opens.erase(Kept, Opens.end());
  return EFI_SUCCESS;
}

// Gives the caller a snapshot of the open entries, so later opens and closes do not change it.
EFI_STATUS HandleDatabase::OpenProtocolInformation(
    EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
    UINTN *EntryCount) {
  HandleRecord *Record = FindHandle(Handle);
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Target = Record == nullptr ? nullptr : FindInterface(Record, *Protocol);
  if (Target == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Count = Target->Opens.size();
  // Room for at least one entry is requested, so an interface nobody has open still gives a
  // buffer, with a count of 0, and a null result can only mean that memory ran out.
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Memory_.AllocateBootData(
      std::max<UINTN>(Count, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (Entries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const OpenEntry &Entry = Target->Opens[Index];
    Entries[Index] = {Entry.Agent, Entry.Controller, Entry.Attributes, Entry.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

// The array is the caller's, but its elements point at the GUIDs inside the protocol entries.
// These outlast the interfaces, since uninstalling leaves the entry in place.
EFI_STATUS HandleDatabase::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                              UINTN *ProtocolBufferCount) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = Record->Protocols.size();
  auto **Guids = static_cast<EFI_GUID **>(
      Memory_.AllocateBootData(std::max<UINTN>(Count, 1) * sizeof(EFI_GUID *)));
  if (Guids == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Guids[Index] = &Record->Protocols[Index]->Protocol->Guid;
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

// Drops the records an image left behind, on whatever handle they are. No driver is stopped and no
// interface removed; only the entries that would block a later uninstall or open go away.
void HandleDatabase::CloseAllOpenedBy(EFI_HANDLE Image) {
  for (auto &[Handle, Record] : Handles_) {
    for (auto &Installed : Record->Protocols) {
      auto &Opens = Installed->Opens;
      Opens.erase(std::remove_if(Opens.begin(), Opens.end(),
                                 [Image](const OpenEntry &Entry) { return Entry.Agent == Image; }),
                  Opens.end());
    }
  }
}

}  // namespace kest::dxe
