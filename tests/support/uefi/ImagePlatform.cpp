// The host platform under one image, with pool, TPL and event members watched.
#include "tests/support/uefi/ImagePlatform.h"

#include "support/uefi/UefiGlobals.h"

namespace kest::test {

namespace {

// Service table members are plain function pointers with no argument for an object, so the
// replacements find their instance here. Only one ImagePlatform may exist at a time: a second
// would take over this pointer, and its end would clear it for both.
ImagePlatform *gCurrent = nullptr;

// Marks the handles the tests make, so the handle database keeps them.
constexpr EFI_GUID kTestHandleGuid = {
    0x7E57CA5E, 0x1D0B, 0x4E54, {0x9A, 0x61, 0x2B, 0x0C, 0x4F, 0x11, 0x5D, 0x01}};

}  // namespace

struct Watch {
  static ImagePlatform &P() { return ImagePlatform::Current(); }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    ImagePlatform &Self = P();
    // The request is recorded before the outcome is decided, so refused allocations also appear in
    // PoolRequests.
    Self.PoolRequests.emplace_back(PoolType, Size);
    // Zero refuses and stays zero, a positive count drops by one for each call let through, and a
    // negative one is left alone and never refuses. With 2, two requests go through and all later
    // ones fail until a test changes the value.
    if (Self.PoolAllocationsBeforeFailure == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Self.PoolAllocationsBeforeFailure > 0) {
      Self.PoolAllocationsBeforeFailure--;
    }
    EFI_STATUS Status = Self.Platform_.AllocatePool(PoolType, Size, Buffer);
    if (!EFI_ERROR(Status)) {
      Self.LivePool.insert(*Buffer);
    }
    return Status;
  }

  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    ImagePlatform &Self = P();
    EFI_STATUS Status = Self.Platform_.FreePool(Buffer);
    // A buffer leaves LivePool only if the platform accepted it, so a failed free still shows as
    // held.
    if (!EFI_ERROR(Status)) {
      Self.LivePool.erase(Buffer);
    }
    return Status;
  }

  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    P().FreedPages.emplace_back(Memory, Pages);
    return P().Platform_.FreePages(Memory, Pages);
  }

  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                       UINTN *DataSize, VOID *Data) {
    ImagePlatform &Self = P();
    // The caller's size has to be noted first, because the platform writes the actual size into
    // the same variable.
    Self.GetVariableSizes.push_back(*DataSize);
    if (Self.OnGetVariable) {
      // The size was pushed just above, so the first call is numbered 1. The hook runs before the
      // failure lookup and the read, so what it changes already affects this call.
      Self.OnGetVariable((unsigned)Self.GetVariableSizes.size());
    }
    // Failures are keyed by name alone; the GUID plays no part in the match.
    auto Failure = Self.GetVariableFailures.find(Name);
    if (Failure != Self.GetVariableFailures.end()) {
      return Failure->second;
    }
    return Self.PlatformGetVariable_(Name, Guid, Attributes, DataSize, Data);
  }

  static EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                       UINTN DataSize, const VOID *Data) {
    ImagePlatform &Self = P();
    auto Failure = Self.SetVariableFailures.find(Name);
    if (Failure != Self.SetVariableFailures.end()) {
      return Failure->second;
    }
    return Self.PlatformSetVariable_(Name, Guid, Attributes, DataSize, Data);
  }

  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
    P().Raises.push_back(NewTpl);
    return P().Platform_.RaiseTPL(NewTpl);
  }

  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
    P().Restores.push_back(OldTpl);
    P().Platform_.RestoreTPL(OldTpl);
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                       VOID *Context, EFI_EVENT *Event) {
    ImagePlatform &Self = P();
    // A preset error returns before the platform is called, so no event is created or recorded.
    // Otherwise the event is stored only after success, when *Event holds a handle.
    if (EFI_ERROR(Self.CreateEventStatus)) {
      return Self.CreateEventStatus;
    }
    EFI_STATUS Status = Self.Platform_.CreateEvent(Type, NotifyTpl, Notify, Context, Event);
    if (!EFI_ERROR(Status)) {
      Self.Events.push_back({*Event, Type, NotifyTpl});
    }
    return Status;
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                  VOID **Registration) {
    ImagePlatform &Self = P();
    if (EFI_ERROR(Self.RegisterNotifyStatus)) {
      return Self.RegisterNotifyStatus;
    }
    return Self.Platform_.RegisterProtocolNotify(Protocol, Event, Registration);
  }
};

// The two table members are references into Host, while Platform_ is a copy of the boot services.
// The copy must be made before the body overwrites the members, which the declaration order in the
// class ensures.
ImagePlatform::ImagePlatform()
    : SystemTable(*Host.SystemTable()),
      BootServices(*Host.BootServices()),
      Platform_(BootServices) {
  gCurrent = this;
  BootServices.AllocatePool = Watch::AllocatePool;
  BootServices.FreePool = Watch::FreePool;
  BootServices.RaiseTPL = Watch::RaiseTpl;
  BootServices.RestoreTPL = Watch::RestoreTpl;
  BootServices.FreePages = Watch::FreePages;
  BootServices.CreateEvent = Watch::CreateEvent;
  BootServices.RegisterProtocolNotify = Watch::RegisterProtocolNotify;
  // Only two runtime members are replaced, so just their pointers are kept instead of a copy of
  // the whole table.
  PlatformGetVariable_ = Host.RuntimeServices()->GetVariable;
  Host.RuntimeServices()->GetVariable = Watch::GetVariable;
  PlatformSetVariable_ = Host.RuntimeServices()->SetVariable;
  Host.RuntimeServices()->SetVariable = Watch::SetVariable;
  // Table headers carry a checksum over their contents, which the replacements above have changed.
  Host.UpdateTableChecksums();
  Image = NewHandle();
  // This comes last so that the image starts with the watched members in place.
  UefiImageInitialize(Image, &SystemTable);
}

void ImagePlatform::SetTpl(EFI_TPL Tpl) {
  // Raising is only valid to a higher level, so an equal or lower one goes through restore. Both
  // calls go to Host directly and leave Raises and Restores untouched.
  if (Tpl > Host.Events.CurrentTpl()) {
    (void)Host.Events.RaiseTpl(Tpl);
  } else {
    Host.Events.RestoreTpl(Tpl);
  }
}

ImagePlatform::~ImagePlatform() {
  Host.RuntimeServices()->GetVariable = PlatformGetVariable_;
  Host.RuntimeServices()->SetVariable = PlatformSetVariable_;
  // Host is destroyed after this body, so the globals are cleared to keep them from pointing into
  // its tables.
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  gCurrent = nullptr;
}

// Valid only while an ImagePlatform exists; the pointer is null otherwise.
ImagePlatform &ImagePlatform::Current() { return *gCurrent; }

EFI_HANDLE ImagePlatform::NewHandle() {
  // Installing on a null handle makes the database create one, and the marker protocol keeps it
  // there. If the installation failed, null would be returned.
  EFI_HANDLE Handle = nullptr;
  (void)Host.Handles.InstallProtocolInterface(&Handle, &kTestHandleGuid, EFI_NATIVE_INTERFACE,
                                              nullptr);
  return Handle;
}

EFI_STATUS ImagePlatform::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  return Host.Handles.InstallProtocolInterface(Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

VOID *ImagePlatform::Find(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  // Null can also mean that the protocol is present but was installed with a null interface, as
  // NewHandle does with its marker.
  return EFI_ERROR(Host.Handles.HandleProtocol(Handle, &Guid, &Interface)) ? nullptr : Interface;
}

// The saved platform member is called, so a test can store a variable even while
// SetVariableFailures has an entry for its name.
void ImagePlatform::SetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                                const std::vector<UINT8> &Data) {
  constexpr UINT32 kAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  (void)PlatformSetVariable_(Name.c_str(), &Guid, kAttributes, Data.size(), Data.data());
}

}  // namespace kest::test
