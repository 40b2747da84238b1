// The fake boot and runtime services of the support/uefi tests.
#include "tests/support/uefi/FakeBootServices.h"

#include <cstdlib>
#include <cstring>

#include "support/uefi/UefiGlobals.h"

namespace kest::test {

namespace {

// Provides in-memory boot and runtime services that record requests and can be told to fail. The
// constructor fills the service tables with static functions, which reach the one current object
// through this pointer because the calls carry no context. Installing a protocol adds it to the
// live list and to a log, then signals matching registrations. Signalled notifications run at once
// if the task priority allows, otherwise when a restore lowers it. The destructor frees leftover
// pool buffers and clears the image's globals, so service calls are valid only during the object's
// lifetime.
FakeFirmware *CurrentFirmware = nullptr;

// A bytewise comparison is enough, as the GUID structure has no padding.
bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

}  // namespace

// The functions are static so that their addresses fit the plain function pointers of the tables.
struct FakeThunks {
  static FakeFirmware &F() { return FakeFirmware::Current(); }

  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
    EFI_TPL Old = F().Tpl;
    F().Raises.push_back(NewTpl);
    F().Tpl = NewTpl;
    return Old;
  }

  // The level has to be lowered before dispatching, since events held back by the old level are
  // compared with the new one.
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
    F().Restores.push_back(OldTpl);
    F().Tpl = OldTpl;
    F().Dispatch();
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    FakeFirmware &Firmware = F();
    // Recorded before the failure check, so refused requests are listed too.
    Firmware.PoolRequests.emplace_back(PoolType, Size);
    // Zero refuses every request, a positive number counts down to zero, and a negative one never
    // fails. With 2, two requests succeed and the third and later ones are refused.
    if (Firmware.PoolAllocationsBeforeFailure == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Firmware.PoolAllocationsBeforeFailure > 0) {
      Firmware.PoolAllocationsBeforeFailure--;
    }
    *Buffer = std::malloc(Size == 0 ? 1 : Size);
    // Tracking each buffer lets tests detect leaks and lets FreePool recognise what it handed out.
    Firmware.LivePool.insert(*Buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    // An unknown pointer or a second free is answered with an error and never reaches the C
    // library.
    if (F().LivePool.erase(Buffer) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    std::free(Buffer);
    return EFI_SUCCESS;
  }

  // Only records the range and returns the preset status; no memory is touched.
  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    F().FreedPages.emplace_back(Memory, Pages);
    return F().FreePagesStatus;
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                       VOID *Context, EFI_EVENT *Event) {
    if (EFI_ERROR(F().CreateEventStatus)) {
      return F().CreateEventStatus;
    }
    // Each event has its own allocation, so the pointer given out as its handle stays valid while
    // the list grows.
    F().Events.push_back(std::make_unique<FakeFirmware::Event>(
        FakeFirmware::Event{Type, NotifyTpl, Notify, Context}));
    *Event = F().Events.back().get();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    F().Signal((FakeFirmware::Event *)Event);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                  VOID **Registration) {
    if (EFI_ERROR(F().RegisterNotifyStatus)) {
      return F().RegisterNotifyStatus;
    }
    // The position starts at the current end of the log, so protocols installed before the
    // registration are not reported through it.
    F().Registrations.push_back(
        std::make_unique<FakeFirmware::Registration>(FakeFirmware::Registration{
            *Protocol, (FakeFirmware::Event *)Event, F().InstallLog.size()}));
    *Registration = F().Registrations.back().get();
    return EFI_SUCCESS;
  }

  // With a registration: the next instance installed since the last call (UEFI 2.10, 7.3).
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface) {
    FakeFirmware &Firmware = F();
    if (Registration != nullptr) {
      auto *Key = (FakeFirmware::Registration *)Registration;
      // The position also moves past entries of other protocols, so each one is looked at once.
      // With a log of A, B, A and position 1, asking for A returns the third entry and leaves
      // position 3; the next call finds nothing.
      while (Key->Position < Firmware.InstallLog.size()) {
        const FakeFirmware::Interface &Entry = Firmware.InstallLog[Key->Position++];
        if (SameGuid(Entry.Guid, *Protocol)) {
          *Interface = Entry.Pointer;
          return EFI_SUCCESS;
        }
      }
      return EFI_NOT_FOUND;
    }
    // Without a registration, the earliest instance still installed is returned.
    for (const FakeFirmware::Interface &Entry : Firmware.Interfaces) {
      if (SameGuid(Entry.Guid, *Protocol)) {
        *Interface = Entry.Pointer;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  // All pairs or none: a pair already on the handle refuses the whole call.
  static EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE *Handle, ...) {
    FakeFirmware &Firmware = F();
    Firmware.InstallMultipleCalls++;
    std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
    VA_LIST Args;
    VA_START(Args, Handle);
    // The arguments are pairs of GUID and interface, ended by a null GUID. Collecting them first
    // allows all of them to be checked before anything changes.
    for (auto *Guid = VA_ARG(Args, const EFI_GUID *); Guid != nullptr;
         Guid = VA_ARG(Args, const EFI_GUID *)) {
      Pairs.emplace_back(Guid, VA_ARG(Args, VOID *));
    }
    VA_END(Args);
    // A new handle carries nothing, so only an existing one has to be checked for conflicts.
    if (*Handle != nullptr) {
      for (auto &[Guid, Pointer] : Pairs) {
        if (Firmware.Find(*Handle, *Guid) != nullptr) {
          return EFI_INVALID_PARAMETER;
        }
      }
    } else {
      *Handle = Firmware.NewHandle();
    }
    for (auto &[Guid, Pointer] : Pairs) {
      // Each installation signals its own registrations, so a notification may run while later
      // pairs of the same call are still to come.
      EFI_STATUS Status = Firmware.Install(Handle, *Guid, Pointer);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UninstallMultiple(EFI_HANDLE Handle, ...) {
    FakeFirmware &Firmware = F();
    Firmware.UninstallMultipleCalls++;
    std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
    VA_LIST Args;
    VA_START(Args, Handle);
    for (auto *Guid = VA_ARG(Args, const EFI_GUID *); Guid != nullptr;
         Guid = VA_ARG(Args, const EFI_GUID *)) {
      Pairs.emplace_back(Guid, VA_ARG(Args, VOID *));
    }
    VA_END(Args);
    // The whole list is checked before the first removal, so a missing protocol or a different
    // interface pointer leaves the handle unchanged.
    for (auto &[Guid, Pointer] : Pairs) {
      if (Firmware.Find(Handle, *Guid) != Pointer) {
        return EFI_INVALID_PARAMETER;
      }
    }
    for (auto &Pair : Pairs) {
      // Only the live list shrinks. The log keeps its entries, so the positions held by
      // registrations stay valid.
      std::erase_if(Firmware.Interfaces, [&](const FakeFirmware::Interface &Entry) {
        return Entry.Handle == Handle && SameGuid(Entry.Guid, *Pair.first);
      });
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                                                   UINTN *Count) {
    auto Found = F().OpenInformation.find({Handle, FakeFirmware::Key(*Protocol)});
    if (Found == F().OpenInformation.end()) {
      return EFI_NOT_FOUND;
    }
    UINTN Size = Found->second.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
    // The copy comes from the fake pool: the caller has to free it, and it counts towards the
    // recorded requests and the failure countdown.
    EFI_STATUS Status = AllocatePool(EfiBootServicesData, Size, (VOID **)Entries);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::memcpy(*Entries, Found->second.data(), Size);
    *Count = Found->second.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                       UINTN *DataSize, VOID *Data) {
    FakeFirmware &Firmware = F();
    // Saved on entry because the size is overwritten below.
    Firmware.GetVariableSizes.push_back(*DataSize);
    // Runs before the lookup and receives the call number starting at 1, so a test can change a
    // variable between a size query and the read that follows it.
    if (Firmware.OnGetVariable) {
      Firmware.OnGetVariable((unsigned)Firmware.GetVariableSizes.size());
    }
    auto Found = Firmware.Variables.find({std::u16string(Name), FakeFirmware::Key(*Guid)});
    if (Found == Firmware.Variables.end()) {
      return EFI_NOT_FOUND;
    }
    if (Attributes != nullptr) {
      *Attributes = 0x7;
    }
    // Too small a buffer gets the needed size back and no data, so a caller can allocate and ask
    // again.
    if (*DataSize < Found->second.size()) {
      *DataSize = Found->second.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *DataSize = Found->second.size();
    std::memcpy(Data, Found->second.data(), Found->second.size());
    return EFI_SUCCESS;
  }
};

FakeFirmware::FakeFirmware() {
  // Set first, since every thunk goes through this pointer.
  CurrentFirmware = this;
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.RaiseTPL = FakeThunks::RaiseTpl;
  BootServices.RestoreTPL = FakeThunks::RestoreTpl;
  BootServices.AllocatePool = FakeThunks::AllocatePool;
  BootServices.FreePool = FakeThunks::FreePool;
  BootServices.FreePages = FakeThunks::FreePages;
  BootServices.CreateEvent = FakeThunks::CreateEvent;
  BootServices.SignalEvent = FakeThunks::SignalEvent;
  BootServices.RegisterProtocolNotify = FakeThunks::RegisterProtocolNotify;
  BootServices.LocateProtocol = FakeThunks::LocateProtocol;
  BootServices.InstallMultipleProtocolInterfaces = FakeThunks::InstallMultiple;
  BootServices.UninstallMultipleProtocolInterfaces = FakeThunks::UninstallMultiple;
  BootServices.OpenProtocolInformation = FakeThunks::OpenProtocolInformation;
  RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices.GetVariable = FakeThunks::GetVariable;
  SystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  ImageHandle_ = NewHandle();
  // Comes last, when the tables and the image handle are complete.
  UefiImageInitialize(ImageHandle_, &SystemTable);
}

FakeFirmware::~FakeFirmware() {
  // Frees what the tested code left allocated, so a leak in one test does not outlast it.
  for (VOID *Buffer : LivePool) {
    std::free(Buffer);
  }
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  CurrentFirmware = nullptr;
}

FakeFirmware &FakeFirmware::Current() { return *CurrentFirmware; }

// The raw bytes serve as a map key, because the GUID type has no ordering of its own. The explicit
// length keeps zero bytes inside the string.
std::string FakeFirmware::Key(const EFI_GUID &Guid) {
  return std::string((const char *)&Guid, sizeof(Guid));
}

EFI_HANDLE FakeFirmware::NewHandle() {
  // A handle is just the address of a byte that is kept allocated, so no two handles of one
  // platform can be equal.
  Handles_.push_back(std::make_unique<UINT8>(0));
  return Handles_.back().get();
}

EFI_STATUS FakeFirmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Pointer) {
  if (*Handle == nullptr) {
    *Handle = NewHandle();
  } else if (Find(*Handle, Guid) != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both lists are updated before any signal, so a notification that runs at once can already
  // locate the new interface.
  Interfaces.push_back({*Handle, Guid, Pointer});
  InstallLog.push_back({*Handle, Guid, Pointer});
  for (auto &Key : Registrations) {
    if (SameGuid(Key->Guid, Guid)) {
      Signal(Key->Notify);
    }
  }
  return EFI_SUCCESS;
}

VOID *FakeFirmware::Find(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  for (const Interface &Entry : Interfaces) {
    if (Entry.Handle == Handle && SameGuid(Entry.Guid, Guid)) {
      return Entry.Pointer;
    }
  }
  return nullptr;
}

void FakeFirmware::AddConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  ConfigurationTable_.push_back({Guid, Table});
  // Count and pointer are refreshed after each addition because the vector may have moved its
  // storage.
  SystemTable.NumberOfTableEntries = ConfigurationTable_.size();
  SystemTable.ConfigurationTable = ConfigurationTable_.data();
}

void FakeFirmware::SetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                               std::vector<UINT8> Data) {
  // Setting the same name and GUID again replaces the earlier data.
  Variables[{Name, Key(Guid)}] = std::move(Data);
}

// A signalled notify-signal event runs at once when the level allows, else when it drops.
void FakeFirmware::Signal(Event *Target) {
  // Every signal is counted, even for events without a notify-signal type, which never become
  // pending. Pending is a flag, so two signals on a held-back event lead to one run.
  Target->Signals++;
  if ((Target->Type & EVT_NOTIFY_SIGNAL) != 0) {
    Target->Pending = true;
    Dispatch();
  }
}

void FakeFirmware::Dispatch() {
  // Scans again from the start after each notification and ends when a full pass runs none.
  for (bool Ran = true; Ran;) {
    Ran = false;
    for (auto &Candidate : Events) {
      // The event's level has to be strictly higher. An event at level 8 signalled at level 8
      // stays pending, and runs once the level is restored to 4.
      if (Candidate->Pending && Candidate->NotifyTpl > Tpl) {
        // Cleared before the call, so a signal raised inside the notification is kept for another
        // run.
        Candidate->Pending = false;
        EFI_TPL Saved = Tpl;
        // The notification runs at its own level, which holds back events of the same or a lower
        // level until it returns.
        Tpl = Candidate->NotifyTpl;
        Candidate->Notify(Candidate.get(), Candidate->Context);
        Tpl = Saved;
        Ran = true;
        // The notification may have created events and moved the list's storage, so this iteration
        // cannot go on.
        break;
      }
    }
  }
}

}  // namespace kest::test
