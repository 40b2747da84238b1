// Boot option enumeration: one candidate option per bootable device, made distinct and
// matched against the options enumeration stored before.
#include "Protocol/BlockIo.h"
#include "Protocol/LoadFile.h"
#include "Protocol/SimpleFileSystem.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The platform's own list adjustment, when it has one.
inline constexpr EFI_GUID gPlatformBootRefreshProtocolGuid = {
    0xAA17ADD4, 0x756C, 0x460D, {0x94, 0xB4, 0x43, 0x88, 0xD7, 0xFB, 0x3E, 0x59}};

using PLATFORM_BOOT_REFRESH_OPTIONS = EFI_STATUS(EFIAPI *)(const BM_LOAD_OPTION *BootOptions,
                                                           UINTN BootOptionsCount,
                                                           BM_LOAD_OPTION **UpdatedBootOptions,
                                                           UINTN *UpdatedBootOptionsCount);

// The platform supplies this interface, so its layout is a binary contract: the function pointer
// must sit right after the 8-byte revision, which together give the 16 bytes asserted below.
struct PLATFORM_BOOT_REFRESH_PROTOCOL {
  UINT64 Revision;
  [[nodiscard]] PLATFORM_BOOT_REFRESH_OPTIONS RefreshBootOptions;
};
static_assert(sizeof(PLATFORM_BOOT_REFRESH_PROTOCOL) == 16);

struct CANDIDATE_LIST {
  BM_LOAD_OPTION *Options = nullptr;
  UINTN Count = 0;
};

// Appends one active boot option for Handle, still without an option number. A handle without a
// device path is skipped, because the option's file path is that device path.
VOID AddCandidate(CANDIDATE_LIST *List, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr) {
    return;
  }
  CHAR16 *Description = BmBuildBootDescription(Handle);
  auto *Grown =
      (BM_LOAD_OPTION *)ResizePool(List->Count * sizeof(BM_LOAD_OPTION),
                                   (List->Count + 1) * sizeof(BM_LOAD_OPTION), List->Options);
  ASSERT(Grown != nullptr && Description != nullptr);
  if (Grown == nullptr || Description == nullptr) {
    if (Description != nullptr) {
      FreePool(Description);
    }
    return;
  }
  List->Options = Grown;
  EFI_STATUS Status = BootManagerInitLoadOption(&Grown[List->Count], LOAD_OPTION_NUMBER_UNASSIGNED,
                                                LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Description,
                                                Path, nullptr, 0);
  ASSERT_EFI_ERROR(Status);
  FreePool(Description);
  // Count moves on after a successful init alone. If the init fails, the grown array keeps a spare
  // slot past the end, and the next candidate is written over it.
  if (!EFI_ERROR(Status)) {
    List->Count++;
  }
}

// Finding no handle is reported by LocateHandleBuffer as an error, so it comes back as NULL with a
// count of 0. Callers can then run their loops without a separate check, but must free a buffer
// that is not NULL.
EFI_HANDLE *ListHandles(const EFI_GUID *Guid, UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)Guid, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

VOID *Protocol(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)Guid, &Interface)) ? nullptr : Interface;
}

// Removable media, fixed media (partitions never on their own), file systems without a block
// device, load-file devices but the boot manager menu.
CANDIDATE_LIST EnumerateBootOptions() {
  CANDIDATE_LIST List;
  UINTN Count = 0;
  EFI_HANDLE *Handles = ListHandles(&gEfiBlockIoProtocolGuid, &Count);
  // The same handle buffer is walked twice, so that all removable devices land in the list ahead
  // of the fixed ones while handle order is kept within each group.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    BOOLEAN Removable = Pass == 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      auto *BlockIo = (EFI_BLOCK_IO_PROTOCOL *)Protocol(Handles[Index], &gEfiBlockIoProtocolGuid);
      // RemovableMedia is turned into a true-or-false value before the comparison. BOOLEAN is a
      // plain byte, so a driver that reports 2 would otherwise equal neither pass and its device
      // would get no option at all.
      if (BlockIo != nullptr && !BlockIo->Media->LogicalPartition &&
          (BlockIo->Media->RemovableMedia != FALSE) == Removable) {
        AddCandidate(&List, Handles[Index]);
      }
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  Handles = ListHandles(&gEfiSimpleFileSystemProtocolGuid, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    // A file system whose handle also carries block I/O belongs to a disk or partition that the
    // passes above dealt with. Adding it here would list the same medium a second time.
    if (Protocol(Handles[Index], &gEfiBlockIoProtocolGuid) == nullptr) {
      AddCandidate(&List, Handles[Index]);
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  Handles = ListHandles(&gEfiLoadFileProtocolGuid, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    if (Path != nullptr && !BmIsBootManagerMenuPath(Path)) {
      AddCandidate(&List, Handles[Index]);
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  return List;
}

// Counts the decimal digits of Value: 0 and 9 give 1, 10 gives 2, 120 gives 3. Starting at 1 is
// what makes 0 come out right.
UINTN Digits(UINTN Value) {
  UINTN Count = 1;
  while (Value >= 10) {
    Value /= 10;
    Count++;
  }
  return Count;
}

// Equal descriptions become "TEXT 2", "TEXT 3", ... after the first.
VOID MakeDescriptionsUnique(CANDIDATE_LIST *List) {
  if (List->Count == 0) {
    return;
  }
  auto *Visited = (BOOLEAN *)AllocateZeroedPool(List->Count * sizeof(BOOLEAN));
  ASSERT(Visited != nullptr);
  if (Visited == nullptr) {
    return;
  }
  for (UINTN First = 0; First < List->Count; First++) {
    if (Visited[First]) {
      continue;
    }
    // Visited marks options whose text is settled, either as the first of its kind or because it
    // was numbered. Each unvisited option starts a group with its own numbering, and Text stays
    // valid through the inner loop because only later entries have their descriptions replaced.
    Visited[First] = TRUE;
    const CHAR16 *Text = List->Options[First].Description;
    UINTN Suffix = 2;
    for (UINTN Later = First + 1; Later < List->Count; Later++) {
      if (Visited[Later] || StrCompare(List->Options[Later].Description, Text) != 0) {
        continue;
      }
      // Room for the text, a space, the number and the closing NUL. The suffix cannot exceed the
      // option count, so the digits of the count are enough: "USB" among 12 options takes 3 + 1 +
      // 2 + 1 = 7 characters, or 14 bytes.
      UINTN Size = (StrLen(Text) + 1 + Digits(List->Count) + 1) * sizeof(CHAR16);
      auto *Numbered = (CHAR16 *)AllocateZeroedPool(Size);
      ASSERT(Numbered != nullptr);
      if (Numbered == nullptr) {
        continue;
      }
      (VOID) UnicodeBufferPrint(Numbered, Size, u"%s %d", Text, Suffix++);
      FreePool(List->Options[Later].Description);
      List->Options[Later].Description = Numbered;
      Visited[Later] = TRUE;
    }
  }
  FreePool(Visited);
}

// Stores the marker GUID as the optional data of each option, which is how a later refresh tells
// its own options from others. The options were initialised without optional data, so no earlier
// buffer is lost here.
VOID MarkAsEnumerated(CANDIDATE_LIST *List) {
  for (UINTN Index = 0; Index < List->Count; Index++) {
    auto *Marker = (UINT8 *)AllocatePoolCopy(sizeof(EFI_GUID), &gAutoBootOptionMarkerGuid);
    ASSERT(Marker != nullptr);
    if (Marker != nullptr) {
      List->Options[Index].OptionalData = Marker;
      List->Options[Index].OptionalDataSize = sizeof(EFI_GUID);
    }
  }
}

VOID FreeCandidates(CANDIDATE_LIST *List) {
  if (List->Options != nullptr) {
    (VOID) BootManagerFreeLoadOptions(List->Options, List->Count);
  }
  *List = {};
}

// Hands the finished list to the platform and, on success, replaces it as a whole with the
// returned one. Without the protocol, or when the call fails, the list stays as it was. The old
// options are freed after the call, since the platform reads them during it.
VOID LetPlatformRefresh(CANDIDATE_LIST *List) {
  auto *Refresh =
      (PLATFORM_BOOT_REFRESH_PROTOCOL *)LocateProtocolInterface(&gPlatformBootRefreshProtocolGuid);
  BM_LOAD_OPTION *Updated = nullptr;
  UINTN UpdatedCount = 0;
  if (Refresh != nullptr && !EFI_ERROR(Refresh->RefreshBootOptions(List->Options, List->Count,
                                                                   &Updated, &UpdatedCount))) {
    FreeCandidates(List);
    List->Options = Updated;
    List->Count = UpdatedCount;
  }
}

// The size is tested first, so the comparison reads the data only when it is exactly as long as a
// GUID.
BOOLEAN IsEnumerated(const BM_LOAD_OPTION *Option) {
  return Option->OptionalDataSize == sizeof(EFI_GUID) &&
         CompareMem(Option->OptionalData, &gAutoBootOptionMarkerGuid, sizeof(EFI_GUID)) == 0;
}

BOOLEAN IsLegacyBbsOption(const BM_LOAD_OPTION *Option) {
  return DevicePathType(Option->FilePath) == BBS_DEVICE_PATH &&
         DevicePathSubType(Option->FilePath) == BBS_BBS_DP;
}

}  // namespace

// Runs in a fixed order: collect, number equal descriptions, mark, then let the platform adjust.
// Marking comes before the platform step, so the platform receives options that already carry the
// marker.
VOID BootManagerRefreshAllBootOptions() {
  CANDIDATE_LIST Candidates = EnumerateBootOptions();
  MakeDescriptionsUnique(&Candidates);
  MarkAsEnumerated(&Candidates);
  LetPlatformRefresh(&Candidates);

  UINTN StoredCount = 0;
  BM_LOAD_OPTION *Stored = BootManagerGetLoadOptions(&StoredCount);
  for (UINTN Index = 0; Index < StoredCount; Index++) {
    // Deletes a stored option only if it carries the marker and no candidate matches it any more.
    // Options without the marker, such as those a user added, and legacy BBS options are left
    // alone even when their device is absent.
    if (!IsLegacyBbsOption(&Stored[Index]) && IsEnumerated(&Stored[Index]) &&
        BootManagerFindLoadOption(&Stored[Index], Candidates.Options, Candidates.Count) < 0) {
      EFI_STATUS Status =
          BootManagerDeleteLoadOptionVariable(Stored[Index].OptionNumber, LoadOptionTypeBoot);
      ASSERT_EFI_ERROR(Status);
    }
  }
  for (UINTN Index = 0; Index < Candidates.Count; Index++) {
    // Stored is still the snapshot read before the deletions. Only candidates without a
    // counterpart in it are added, so an option that is already stored keeps its number and its
    // variable is not written again.
    if (BootManagerFindLoadOption(&Candidates.Options[Index], Stored, StoredCount) < 0) {
      // A failure is tried again at the next refresh.
      (VOID) BootManagerAddLoadOptionVariable(&Candidates.Options[Index]);
    }
  }
  if (Stored != nullptr) {
    (VOID) BootManagerFreeLoadOptions(Stored, StoredCount);
  }
  FreeCandidates(&Candidates);
}
