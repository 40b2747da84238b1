// Handle lists closed by NULL: the handles of one protocol (or all), and of several without
// duplicates.
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The size in bytes of the protocol's handle list (every handle for NULL); 0 when there is
// none or the database fails.
UINTN HandleListSize(const EFI_GUID *ProtocolGuid) {
  UINTN Size = 0;
  EFI_STATUS Status = gBS->LocateHandle(ProtocolGuid == nullptr ? AllHandles : ByProtocol,
                                        ProtocolGuid, nullptr, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL ? Size : 0;
}

}  // namespace

EFI_HANDLE *LocateHandleList(const EFI_GUID *ProtocolGuid) {
  UINTN Size = HandleListSize(ProtocolGuid);
  if (Size == 0) {
    return nullptr;
  }
  auto *Handles = static_cast<EFI_HANDLE *>(AllocateZeroedPool(Size + sizeof(EFI_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gBS->LocateHandle(ProtocolGuid == nullptr ? AllHandles : ByProtocol, ProtocolGuid,
                                  nullptr, &Size, Handles))) {
    FreePool(Handles);
    return nullptr;
  }
  return Handles;
}

EFI_HANDLE *LocateHandlesForProtocols(const EFI_GUID *const *ProtocolGuids) {
  if (ProtocolGuids == nullptr) {
    return nullptr;
  }
  UINTN Total = 0;
  for (const EFI_GUID *const *Guid = ProtocolGuids; *Guid != nullptr; Guid++) {
    Total += HandleListSize(*Guid);
  }
  if (Total == 0) {
    return nullptr;
  }
  auto *Handles = static_cast<EFI_HANDLE *>(AllocateZeroedPool(Total + sizeof(EFI_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  UINTN Used = 0;
  for (const EFI_GUID *const *Guid = ProtocolGuids; *Guid != nullptr && Used < Total; Guid++) {
    UINTN Size = Total - Used;
    // A protocol that went away since the count leaves nothing; one that grew is cut off.
    if (!EFI_ERROR(gBS->LocateHandle(ByProtocol, *Guid, nullptr, &Size,
                                     Handles + Used / sizeof(EFI_HANDLE)))) {
      Used += Size;
    }
  }
  UINTN Count = Used / sizeof(EFI_HANDLE);
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOLEAN Seen = FALSE;
    for (UINTN Earlier = 0; Earlier < Kept && !Seen; Earlier++) {
      Seen = Handles[Earlier] == Handles[Index];
    }
    if (!Seen) {
      Handles[Kept++] = Handles[Index];
    }
  }
  for (UINTN Index = Kept; Index <= Count; Index++) {
    Handles[Index] = nullptr;
  }
  return Handles;
}
