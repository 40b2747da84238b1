// EFIAPI members of the boot services table: each passes its call to the current platform.
#include <cstring>

#include "host/dxe/Platform.h"
#include "host/runtime/Crc32.h"

namespace kest::dxe {

namespace {

// Supplies the functions behind the UEFI boot services table and wires them into it. UEFI
// signatures carry no object, so the forwarding functions look up the current platform at every
// call and pass their arguments to its events, memory, handles, images or runtime part, or to the
// platform itself. A current platform therefore has to exist before firmware uses those entries.
// The two variadic services first collect their arguments into a list, while the CRC and memory
// helpers do their work here without a platform. FillBootServices ties it all together.
Platform &P() { return Platform::Current(); }

// Returns the previous level, which the caller keeps and gives back to RestoreTPL.
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl) { return P().Events.RaiseTpl(NewTpl); }
// Expects the value that the matching RaiseTPL returned, so nested raises have to be undone in
// reverse order.
VOID EFIAPI RestoreTplThunk(EFI_TPL OldTpl) { P().Events.RestoreTpl(OldTpl); }

// Memory is both input and output: for AllocateMaxAddress it holds the upper limit on entry, for
// AllocateAddress the exact address wanted, and on success the start of the pages.
[[nodiscard]] EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE Type,
                                                   EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                   EFI_PHYSICAL_ADDRESS *Memory) {
  return P().Memory.AllocatePages(Type, MemoryType, Pages, Memory);
}
// Pages counts 4 KiB units, not bytes, and should match what was asked of AllocatePages.
[[nodiscard]] EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return P().Memory.FreePages(Memory, Pages);
}
// MemoryMapSize is the buffer's size in bytes on entry and the map's size on return, so callers
// usually ask twice. The MapKey it yields is the one ExitBootServices wants, and a later change to
// the map makes that key stale.
[[nodiscard]] EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN *MemoryMapSize,
                                                  EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                                  UINTN *DescriptorSize,
                                                  UINT32 *DescriptorVersion) {
  return P().Memory.GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize,
                                 DescriptorVersion);
}
// Size is in bytes here, unlike the page services; the buffer goes back through FreePool.
[[nodiscard]] EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size,
                                                  VOID **Buffer) {
  return P().Memory.AllocatePool(PoolType, Size, Buffer);
}
[[nodiscard]] EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return P().Memory.FreePool(Buffer); }

// The plain form has no event group, so it passes nullptr in that place and shares one
// implementation with CreateEventEx.
[[nodiscard]] EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL NotifyTpl,
                                                 EFI_EVENT_NOTIFY NotifyFunction,
                                                 VOID *NotifyContext, EFI_EVENT *Event) {
  return P().Events.CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}
// Differs from CreateEventThunk only in handing on the caller's group; with a null EventGroup both
// make the same call.
[[nodiscard]] EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL NotifyTpl,
                                                   EFI_EVENT_NOTIFY NotifyFunction,
                                                   const VOID *NotifyContext,
                                                   const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return P().Events.CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}
// TriggerTime counts 100-ns units, so 10,000,000 is one second. For a relative or periodic timer
// it is a distance from now, not a point in time.
[[nodiscard]] EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                              UINT64 TriggerTime) {
  return P().Events.SetTimer(Event, Type, TriggerTime);
}
// Index receives the position in the Event array of the event that ended the wait.
[[nodiscard]] EFI_STATUS EFIAPI WaitForEventThunk(UINTN NumberOfEvents, EFI_EVENT *Event,
                                                  UINTN *Index) {
  return P().Events.WaitForEvent(NumberOfEvents, Event, Index);
}
// In UEFI, signaling an event that belongs to a group signals the whole group, which is why the
// group given at creation matters here.
[[nodiscard]] EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) {
  return P().Events.SignalEvent(Event);
}
[[nodiscard]] EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) {
  return P().Events.CloseEvent(Event);
}
// Does not block, in contrast to WaitForEvent: an event that is not signaled is reported as
// EFI_NOT_READY.
[[nodiscard]] EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT Event) {
  return P().Events.CheckEvent(Event);
}

// Handle is read and written: when it points to a null handle a new one is created and stored
// there, which is how DriverBindingRecord gets its own handle.
[[nodiscard]] EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle,
                                                              const EFI_GUID *Protocol,
                                                              EFI_INTERFACE_TYPE InterfaceType,
                                                              VOID *Interface) {
  return P().Handles.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
}
// OldInterface has to name the interface now installed, since that pointer and the GUID together
// identify what is replaced.
[[nodiscard]] EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle,
                                                                const EFI_GUID *Protocol,
                                                                VOID *OldInterface,
                                                                VOID *NewInterface) {
  return P().Handles.ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
}
// Needs the same interface pointer that was installed, not just its GUID.
[[nodiscard]] EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle,
                                                                const EFI_GUID *Protocol,
                                                                VOID *Interface) {
  return P().Handles.UninstallProtocolInterface(Handle, Protocol, Interface);
}
// The older, simpler form of OpenProtocol: it names no agent or controller, so the caller has
// nothing to pass to CloseProtocol for it.
[[nodiscard]] EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                    VOID **Interface) {
  return P().Handles.HandleProtocol(Handle, Protocol, Interface);
}
// Registration receives a key that the caller later passes to LocateHandle as SearchKey, or to
// LocateProtocol, to find the newly installed interfaces.
[[nodiscard]] EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID *Protocol,
                                                            EFI_EVENT Event, VOID **Registration) {
  return P().Handles.RegisterProtocolNotify(Protocol, Event, Registration);
}
// BufferSize counts bytes, not handles, and is updated on return; a buffer that is too small
// yields the size needed.
[[nodiscard]] EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                  const EFI_GUID *Protocol, VOID *SearchKey,
                                                  UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return P().Handles.LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}
// DevicePath is advanced on success to the part of the path that the found device does not cover,
// so callers should pass a copy of their pointer.
[[nodiscard]] EFI_STATUS EFIAPI LocateDevicePathThunk(const EFI_GUID *Protocol,
                                                      EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                      EFI_HANDLE *Device) {
  return P().Handles.LocateDevicePath(Protocol, DevicePath, Device);
}
// Handled by the platform object itself; SmbiosTables::Install calls the same method directly,
// without going through the table.
[[nodiscard]] EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID *Guid, VOID *Table) {
  return P().InstallConfigurationTable(Guid, Table);
}

// With a null SourceBuffer the image has to be found through DevicePath; otherwise SourceSize
// gives the buffer's length in bytes.
[[nodiscard]] EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                               const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               VOID *SourceBuffer, UINTN SourceSize,
                                               EFI_HANDLE *ImageHandle) {
  return P().Images.LoadImage(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize,
                              ImageHandle);
}
// ExitDataSize and ExitData are for data an image leaves through Exit; the dispatcher starts its
// drivers with both null.
[[nodiscard]] EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                                CHAR16 **ExitData) {
  return P().Images.StartImage(ImageHandle, ExitDataSize, ExitData);
}
// Ends a started image early, and ExitStatus becomes the result of the StartImage call that is
// running it.
[[nodiscard]] EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                          UINTN ExitDataSize, CHAR16 *ExitData) {
  return P().Images.Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}
[[nodiscard]] EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE ImageHandle) {
  return P().Images.UnloadImage(ImageHandle);
}
// MapKey has to come from the latest GetMemoryMap; with a stale key the caller must fetch the map
// again and retry.
[[nodiscard]] EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE ImageHandle, UINTN MapKey) {
  return P().ExitBootServices(ImageHandle, MapKey);
}

// The counter belongs to the runtime part of the platform, although the service sits in the boot
// table.
[[nodiscard]] EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64 *Count) {
  return P().Runtime.GetNextMonotonicCount(Count);
}
// Takes microseconds, while SetTimer takes 100-ns units: a stall of 1 equals a timer distance of
// 10.
[[nodiscard]] EFI_STATUS EFIAPI StallThunk(UINTN Microseconds) {
  return P().Events.Stall(Microseconds);
}
// Timeout is in seconds, and zero turns the watchdog off.
[[nodiscard]] EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN Timeout, UINT64 WatchdogCode,
                                                      UINTN DataSize, const CHAR16 *WatchdogData) {
  return P().SetWatchdogTimer(Timeout, WatchdogCode, DataSize, WatchdogData);
}

// DriverImageHandle is a list of preferred drivers closed by a null handle, or null for no
// preference. Recursive extends the connection to the child controllers that are created.
[[nodiscard]] EFI_STATUS EFIAPI
ConnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                       const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  return P().Handles.ConnectController(ControllerHandle, DriverImageHandle, RemainingDevicePath,
                                       Recursive);
}
// A null DriverImageHandle means every driver managing the controller, and a null ChildHandle all
// of its children.
[[nodiscard]] EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE ControllerHandle,
                                                          EFI_HANDLE DriverImageHandle,
                                                          EFI_HANDLE ChildHandle) {
  return P().Handles.DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

// Attributes decides how the open is recorded and whether it excludes others. An open by a driver
// is tied to the agent and controller given here.
[[nodiscard]] EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                  VOID **Interface, EFI_HANDLE AgentHandle,
                                                  EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return P().Handles.OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle,
                                  Attributes);
}
// Agent and controller have to be the same pair that was given to OpenProtocol, as they identify
// the open to remove.
[[nodiscard]] EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                   EFI_HANDLE AgentHandle,
                                                   EFI_HANDLE ControllerHandle) {
  return P().Handles.CloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
}
// The callee allocates the entry buffer and the caller releases it with FreePool.
[[nodiscard]] EFI_STATUS EFIAPI
OpenProtocolInformationThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                             EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  return P().Handles.OpenProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount);
}
// The caller frees the returned array but not the GUIDs it points to.
[[nodiscard]] EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE Handle,
                                                        EFI_GUID ***ProtocolBuffer,
                                                        UINTN *ProtocolBufferCount) {
  return P().Handles.ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
}
// Unlike LocateHandle it allocates the array itself and reports a number of handles, not bytes.
// The caller frees the array.
[[nodiscard]] EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                        const EFI_GUID *Protocol, VOID *SearchKey,
                                                        UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return P().Handles.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}
// Returns the first match without saying which handle it sits on; Registration may be null to
// consider every instance.
[[nodiscard]] EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID *Protocol, VOID *Registration,
                                                    VOID **Interface) {
  return P().Handles.LocateProtocol(Protocol, Registration, Interface);
}

// The variadic pairs come as 8-byte slots of the x64 convention, closed by a NULL GUID.
HandleDatabase::ProtocolPairs ReadPairs(VA_LIST &Marker) {
  HandleDatabase::ProtocolPairs Pairs;
  for (;;) {
    // The GUID is read alone first, because no interface follows the closing NULL. The arguments
    // A, a, B, b, NULL thus give two pairs from five slots, and a NULL right at the start gives an
    // empty list. A caller that leaves the NULL out makes the loop read past its arguments.
    const auto *Guid = VA_ARG(Marker, const EFI_GUID *);
    if (Guid == nullptr) {
      return Pairs;
    }
    VOID *Interface = VA_ARG(Marker, VOID *);
    Pairs.emplace_back(Guid, Interface);
  }
}

[[nodiscard]] EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE *Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  // The whole list is read before the database is called, so the handle database gets all pairs in
  // one call and can treat them as a unit.
  HandleDatabase::ProtocolPairs Pairs = ReadPairs(Marker);
  VA_END(Marker);
  return P().Handles.InstallMultipleProtocolInterfaces(Handle, Pairs);
}
// Takes the handle by value, whereas the install form takes a pointer because it may have to
// create one.
[[nodiscard]] EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  HandleDatabase::ProtocolPairs Pairs = ReadPairs(Marker);
  VA_END(Marker);
  return P().Handles.UninstallMultipleProtocolInterfaces(Handle, Pairs);
}

[[nodiscard]] EFI_STATUS EFIAPI CalculateCrc32Thunk(const VOID *Data, UINTN DataSize,
                                                    UINT32 *Crc32) {
  // An empty range is an error here, not a checksum of nothing, and Crc32 is left untouched on
  // each of these failures.
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32 = runtime::Crc32(Data, DataSize);
  return EFI_SUCCESS;
}
// UEFI lets the two buffers overlap, which memmove handles and memcpy would not.
VOID EFIAPI CopyMemThunk(VOID *Destination, const VOID *Source, UINTN Length) {
  std::memmove(Destination, Source, Length);
}
// UEFI puts the size before the value and memset the other way round, so the arguments change
// places.
VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

}  // namespace

void FillBootServices(EFI_BOOT_SERVICES *Table) {
  *Table = {};
  // The assignment above has cleared the table, so a service left out below stays a null pointer
  // instead of holding stale data.
  Table->Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Table->Hdr.Revision = EFI_BOOT_SERVICES_REVISION;
  // The header size spans the whole table, services included, not just the header.
  Table->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Table->RaiseTPL = RaiseTplThunk;
  Table->RestoreTPL = RestoreTplThunk;
  Table->AllocatePages = AllocatePagesThunk;
  Table->FreePages = FreePagesThunk;
  Table->GetMemoryMap = GetMemoryMapThunk;
  Table->AllocatePool = AllocatePoolThunk;
  Table->FreePool = FreePoolThunk;
  Table->CreateEvent = CreateEventThunk;
  Table->SetTimer = SetTimerThunk;
  Table->WaitForEvent = WaitForEventThunk;
  Table->SignalEvent = SignalEventThunk;
  Table->CloseEvent = CloseEventThunk;
  Table->CheckEvent = CheckEventThunk;
  Table->InstallProtocolInterface = InstallProtocolInterfaceThunk;
  Table->ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  Table->UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  Table->HandleProtocol = HandleProtocolThunk;
  Table->RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  Table->LocateHandle = LocateHandleThunk;
  Table->LocateDevicePath = LocateDevicePathThunk;
  Table->InstallConfigurationTable = InstallConfigurationTableThunk;
  Table->LoadImage = LoadImageThunk;
  Table->StartImage = StartImageThunk;
  Table->Exit = ExitThunk;
  Table->UnloadImage = UnloadImageThunk;
  Table->ExitBootServices = ExitBootServicesThunk;
  Table->GetNextMonotonicCount = GetNextMonotonicCountThunk;
  Table->Stall = StallThunk;
  Table->SetWatchdogTimer = SetWatchdogTimerThunk;
  Table->ConnectController = ConnectControllerThunk;
  Table->DisconnectController = DisconnectControllerThunk;
  Table->OpenProtocol = OpenProtocolThunk;
  Table->CloseProtocol = CloseProtocolThunk;
  Table->OpenProtocolInformation = OpenProtocolInformationThunk;
  Table->ProtocolsPerHandle = ProtocolsPerHandleThunk;
  Table->LocateHandleBuffer = LocateHandleBufferThunk;
  Table->LocateProtocol = LocateProtocolThunk;
  Table->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  Table->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
  Table->CalculateCrc32 = CalculateCrc32Thunk;
  Table->CopyMem = CopyMemThunk;
  Table->SetMem = SetMemThunk;
  // A new service needs both a function above and an assignment in this list.
  Table->CreateEventEx = CreateEventExThunk;
}

}  // namespace kest::dxe
