// The checks of the memory the previous boot left for the resume.
#include "pei/s3-resume/ResumeMemory.h"

#include "Pi/Hob.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/PeiServicesLib.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/vm/EarlyMemory.h"
#include "support/vm/FwCfg.h"
#include "support/vm/LockBox.h"

namespace {

constexpr EFI_RESOURCE_TYPE kSystemMemory = 0;

// The hypervisor's memory map; on an S3 boot the platform describes only the low 640 KiB as
// RAM in HOBs, so the rest is known from here.
struct __attribute__((packed)) E820_ENTRY {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};
static_assert(sizeof(E820_ENTRY) == 20);
constexpr UINT32 kE820Ram = 1;
constexpr UINTN kMaxE820Entries = 128;

E820_ENTRY mE820[kMaxE820Entries];
UINTN mE820Count = 0;

VOID ReadE820() {
  mE820Count = 0;
  QemuFwCfgInitialize();
  FIRMWARE_CONFIG_ITEM Item;
  UINTN Size;
  if (RETURN_ERROR(QemuFwCfgLookupFile("etc/e820", &Item, &Size)) ||
      Size % sizeof(E820_ENTRY) != 0) {
    return;
  }
  // Entries past the table's room are left out: RAM they describe counts as absent.
  UINTN Count = Size / sizeof(E820_ENTRY);
  if (Count > kMaxE820Entries) {
    Count = kMaxE820Entries;
  }
  QemuFwCfgSelectItem(Item);
  QemuFwCfgReadBytes(Count * sizeof(E820_ENTRY), mE820);
  mE820Count = Count;
}

BOOLEAN Overlaps(UINT64 Address, UINT64 End, UINT64 Base, UINT64 Length) {
  return Length != 0 && Address < Base + Length && Base < End;
}

// The end of the RAM range, of a resource HOB or of the hypervisor's map, that holds Address,
// or 0 when none does.
UINT64 RamEndAt(UINT64 Address) {
  for (UINTN Index = 0; Index < mE820Count; Index++) {
    UINT64 Start = mE820[Index].Base;
    UINT64 Length = mE820[Index].Length;
    if (mE820[Index].Type == kE820Ram && Length <= ~(UINT64)0 - Start && Address >= Start &&
        Address < Start + Length) {
      return Start + Length;
    }
  }
  for (auto *Hob =
           (const EFI_HOB_RESOURCE_DESCRIPTOR *)PeiGetFirstHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
       Hob != nullptr; Hob = (const EFI_HOB_RESOURCE_DESCRIPTOR *)PeiGetNextHob(
                           EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, GetNextHobAfter(Hob))) {
    if (Hob->ResourceType != kSystemMemory) {
      continue;
    }
    UINT64 Start = Hob->PhysicalStart;
    if (Hob->ResourceLength > ~(UINT64)0 - Start) {
      continue;
    }
    if (Address >= Start && Address < Start + Hob->ResourceLength) {
      return Start + Hob->ResourceLength;
    }
  }
  return 0;
}

BOOLEAN IsInRam(UINT64 Address, UINT64 End) {
  // Each step leaves one descriptor behind, so the walk ends.
  while (Address < End) {
    UINT64 Next = RamEndAt(Address);
    if (Next == 0) {
      return FALSE;
    }
    Address = Next;
  }
  return TRUE;
}

// Memory this boot runs in at its fixed places, whatever the HOBs say: the earlier stage's page
// tables, hand-off record and IDT stay live through the resume, and the PEI modules run in place
// in their volume.
struct FIXED_AREA {
  UINT64 Base;
  UINT64 Size;
  const CHAR8 *Reason;
};
constexpr FIXED_AREA kFixedAreas[] = {
    {LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_STORAGE_SIZE, "overlaps the lock-box storage"},
    {EARLY_STAGE_AREA_BASE, EARLY_STAGE_AREA_SIZE, "overlaps the earlier boot stage's area"},
    {PEI_FV_BASE, PEI_FV_SIZE, "overlaps a firmware volume"},
};

// The volumes as the foundation holds them, the boot volume handed over first: no HOB need
// describe them. A volume it cannot size is taken to overlap.
BOOLEAN OverlapsKnownVolume(UINT64 Address, UINT64 End) {
  EFI_PEI_FV_HANDLE Volume = nullptr;
  for (UINTN Instance = 0; !EFI_ERROR(PeiServicesFfsFindNextVolume(Instance, &Volume));
       Instance++) {
    EFI_FV_INFO Info;
    if (EFI_ERROR(PeiServicesFfsGetVolumeInfo(Volume, &Info)) ||
        Overlaps(Address, End, (UINT64)(UINTN)Info.FvStart, Info.FvSize)) {
      return TRUE;
    }
  }
  return FALSE;
}

const CHAR8 *WriteConflict(UINT64 Address, UINT64 End) {
  auto *HandOff = (const EFI_HOB_HANDOFF_INFO_TABLE *)PeiGetHobList();
  if (Overlaps(Address, End, HandOff->EfiMemoryBottom,
               HandOff->EfiMemoryTop - HandOff->EfiMemoryBottom)) {
    return "overlaps the memory of this boot's PEI phase";
  }
  for (const FIXED_AREA &Area : kFixedAreas) {
    if (Overlaps(Address, End, Area.Base, Area.Size)) {
      return Area.Reason;
    }
  }
  if (OverlapsKnownVolume(Address, End)) {
    return "overlaps a firmware volume";
  }
  for (auto *Hob = (const EFI_HOB_FIRMWARE_VOLUME *)PeiGetFirstHob(EFI_HOB_TYPE_FV); Hob != nullptr;
       Hob =
           (const EFI_HOB_FIRMWARE_VOLUME *)PeiGetNextHob(EFI_HOB_TYPE_FV, GetNextHobAfter(Hob))) {
    if (Overlaps(Address, End, Hob->BaseAddress, Hob->Length)) {
      return "overlaps a firmware volume";
    }
  }
  return nullptr;
}

BOOLEAN IsRestoredInPlace(const LOCK_BOX_ENTRY &Entry) {
  return (Entry.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0;
}

// Two boxes restored over one place: the later one would rewrite what the earlier one brought
// back after it was checked (the ACPI S3 context, the executor).
BOOLEAN OverlapsOtherOriginal(const LOCK_BOX_ENTRY *Entries, UINTN Count, UINTN Index) {
  const LOCK_BOX_ENTRY &Entry = Entries[Index];
  for (UINTN Other = 0; Other < Count; Other++) {
    if (Other != Index && IsRestoredInPlace(Entries[Other]) &&
        Overlaps(Entry.OrigAddress, Entry.OrigAddress + Entry.Size, Entries[Other].OrigAddress,
                 Entries[Other].Size)) {
      DEBUG(
          (DEBUG_LEVEL_ERROR,
           "S3 resume refused: lock box original 0x%Lx+0x%x overlaps another lock box restored in "
           "place\n",
           Entry.OrigAddress, Entry.Size));
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

BOOLEAN IsResumeRangeUsable(const CHAR8 *What, UINT64 Address, UINT64 Size, ResumeAccess Access) {
  const CHAR8 *Reason = nullptr;
  if (Address == 0 || Size == 0 || Size > ~(UINT64)0 - Address) {
    Reason = "is empty, at 0 or wraps";
  } else if (!IsInRam(Address, Address + Size)) {
    Reason = "is not in the machine's RAM";
  } else if (Access == ResumeAccess::Write) {
    Reason = WriteConflict(Address, Address + Size);
  }
  if (Reason == nullptr) {
    return TRUE;
  }
  DEBUG((DEBUG_LEVEL_ERROR, "S3 resume refused: %a 0x%Lx+0x%Lx %a\n", What, Address, Size, Reason));
  return FALSE;
}

BOOLEAN VerifyLockBoxStorage() {
  ReadE820();
  auto *Entries = (const LOCK_BOX_ENTRY *)LOCK_BOX_FIRST_ENTRY_ADDRESS;
  UINTN Count = 0;
  while (Count < LOCK_BOX_ENTRY_COUNT && Entries[Count].Size != 0) {
    Count++;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const LOCK_BOX_ENTRY &Entry = Entries[Index];
    BOOLEAN Usable =
        IsResumeRangeUsable("lock box copy", Entry.CopyAddress, Entry.Size, ResumeAccess::Read) &&
        (!IsRestoredInPlace(Entry) || (IsResumeRangeUsable("lock box original", Entry.OrigAddress,
                                                           Entry.Size, ResumeAccess::Write) &&
                                       !OverlapsOtherOriginal(Entries, Count, Index)));
    if (!Usable) {
      // The entries are packed; the GUID is printed from its place.
      DEBUG((DEBUG_LEVEL_ERROR, "S3 resume refused: lock box %g\n",
             (const UINT8 *)&Entry + OFFSET_OF(LOCK_BOX_ENTRY, Guid)));
      return FALSE;
    }
  }
  return TRUE;
}
