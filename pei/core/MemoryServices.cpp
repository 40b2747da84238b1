// PEI memory services: permanent memory installation, pages and pool.
#include "pei/core/Memory.h"

#include "support/base/debug/AssertFalse.h"
#include "support/base/memory/Memory.h"

namespace {

// Hands out and takes back memory while the HOB list serves as the only record of who owns what.
// Page requests move the top of a region down and record the range in a memory-allocation HOB;
// once that region is too small, ranges freed earlier are searched, split and merged. Freed ranges
// are HOBs of type EfiConventionalMemory, and retired records become unused HOBs that later
// records fill again. PeiInstallPeiMemory only notes the permanent range, which redirects page
// requests to it until the migration, while pool buffers are HOBs themselves.
bool IsPageType(EFI_MEMORY_TYPE MemoryType) {
  // EfiConventionalMemory lies just above this range and is refused: in the HOB list it marks
  // freed pages, so an allocation of that type would be handed out again.
  return MemoryType <= EfiRuntimeServicesData || MemoryType == EfiACPIReclaimMemory ||
         MemoryType == EfiACPIMemoryNVS;
}

// The search includes Start itself, so a walk has to continue from AfterHob or it would find the
// same record forever. Null means the end marker was reached.
EFI_HOB_MEMORY_ALLOCATION *NextMemoryAllocationHob(VOID *Start) {
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)Start; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      return (EFI_HOB_MEMORY_ALLOCATION *)Hob;
    }
  }
  return nullptr;
}

// Uses only HobLength, so it still works on a record that was just turned into an unused HOB.
EFI_HOB_MEMORY_ALLOCATION *AfterHob(EFI_HOB_MEMORY_ALLOCATION *Hob) {
  return (EFI_HOB_MEMORY_ALLOCATION *)((UINT8 *)Hob + Hob->Header.HobLength);
}

// The region pages come from: the pending permanent memory between InstallPeiMemory and the
// migration, the hand-off HOB's free region otherwise.
struct PageRegion {
  // A pointer to the live field, so that callers move the region's top by writing through it;
  // Bottom is a copy taken at the time of the call.
  EFI_PHYSICAL_ADDRESS *Top;
  EFI_PHYSICAL_ADDRESS Bottom;
};

PageRegion RegionForPages(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  // In this state only pages come from permanent memory. New HOBs, including the records of those
  // pages, still go to the hand-off HOB's region.
  if (Private->StackSwitchPending && !Private->PeiMemoryInstalled) {
    return {&Private->FreePhysicalMemoryTop, Private->PhysicalMemoryBegin};
  }
  return {&Private->HobList->EfiFreeMemoryTop, Private->HobList->EfiFreeMemoryBottom};
}

VOID FillMemoryAllocationHob(EFI_HOB_MEMORY_ALLOCATION *Hob, EFI_PHYSICAL_ADDRESS BaseAddress,
                             UINT64 Length, EFI_MEMORY_TYPE MemoryType, CONST EFI_GUID *Name) {
  if (Name != nullptr) {
    __builtin_memcpy(&Hob->AllocDescriptor.Name, Name, sizeof(EFI_GUID));
  } else {
    // A reused HOB still holds its former contents, so an unnamed record must have the name
    // cleared, and the reserved bytes below as well.
    ZeroMem(&Hob->AllocDescriptor.Name, sizeof(EFI_GUID));
  }
  Hob->AllocDescriptor.MemoryBaseAddress = BaseAddress;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  ZeroMem(Hob->AllocDescriptor.Reserved, sizeof(Hob->AllocDescriptor.Reserved));
}

EFI_PHYSICAL_ADDRESS HobEnd(CONST EFI_HOB_MEMORY_ALLOCATION *Hob) {
  return Hob->AllocDescriptor.MemoryBaseAddress + Hob->AllocDescriptor.MemoryLength;
}

// Narrows Hob to [BaseAddress, +Length) of MemoryType and records what lies before and behind
// it with the old type. Nothing changes when either new record cannot be made.
[[nodiscard]] EFI_STATUS UpdateOrSplitMemoryAllocationHob(EFI_HOB_MEMORY_ALLOCATION *Hob,
                                                          EFI_PHYSICAL_ADDRESS BaseAddress,
                                                          UINT64 Length,
                                                          EFI_MEMORY_TYPE MemoryType) {
  // The old values are saved first because the records for both ends are built from them, and Hob
  // itself is narrowed last. With an old range of 0x100000 to 0x108000 and a request for 0x2000
  // bytes at 0x103000, the tail is 0x105000 to 0x108000 and the head 0x100000 to 0x103000. The
  // requested range must lie inside Hob.
  auto OldType = (EFI_MEMORY_TYPE)Hob->AllocDescriptor.MemoryType;
  EFI_PHYSICAL_ADDRESS OldBase = Hob->AllocDescriptor.MemoryBaseAddress;
  EFI_PHYSICAL_ADDRESS OldEnd = HobEnd(Hob);
  EFI_HOB_MEMORY_ALLOCATION *Tail = nullptr;
  if (BaseAddress + Length < OldEnd) {
    EFI_STATUS Status = InternalBuildMemoryAllocationHob(BaseAddress + Length,
                                                         OldEnd - (BaseAddress + Length), OldType);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The new record is the last memory-allocation HOB with that base.
    for (auto *Found = NextMemoryAllocationHob(Hob); Found != nullptr;
         Found = NextMemoryAllocationHob(AfterHob(Found))) {
      if (Found != Hob && Found->AllocDescriptor.MemoryBaseAddress == BaseAddress + Length &&
          Found->AllocDescriptor.MemoryType == OldType) {
        Tail = Found;
      }
    }
  }
  if (BaseAddress > OldBase) {
    EFI_STATUS Status = InternalBuildMemoryAllocationHob(OldBase, BaseAddress - OldBase, OldType);
    if (EFI_ERROR(Status)) {
      if (Tail != nullptr) {
        // Changing the type is enough to withdraw the record: its length stays, so walks step over
        // it and a later allocation can fill it.
        Tail->Header.HobType = EFI_HOB_TYPE_UNUSED;
      }
      return Status;
    }
  }
  Hob->AllocDescriptor.MemoryBaseAddress = BaseAddress;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  return EFI_SUCCESS;
}

// Takes the first freed range that is large enough and cuts the pages from its upper end. Zero
// means that nothing was found.
EFI_PHYSICAL_ADDRESS FindFreeMemoryFromMemoryAllocationHob(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                                           EFI_MEMORY_TYPE MemoryType,
                                                           UINT64 Bytes) {
  for (auto *Hob = NextMemoryAllocationHob(Private->HobList); Hob != nullptr;
       Hob = NextMemoryAllocationHob(AfterHob(Hob))) {
    if (Hob->AllocDescriptor.MemoryType != EfiConventionalMemory ||
        Hob->AllocDescriptor.MemoryLength < Bytes) {
      continue;
    }
    // Rounding down to a page may fall below the start of the range, which the next test catches.
    // A free range at 0x100000 of 0x5000 bytes gives 0x103000 for a request of 0x2000, and the
    // split leaves 0x3000 bytes free in front.
    EFI_PHYSICAL_ADDRESS Address = (HobEnd(Hob) - Bytes) & ~(EFI_PHYSICAL_ADDRESS)EFI_PAGE_MASK;
    if (Address >= Hob->AllocDescriptor.MemoryBaseAddress &&
        !EFI_ERROR(UpdateOrSplitMemoryAllocationHob(Hob, Address, Bytes, MemoryType))) {
      return Address;
    }
  }
  return 0;
}

// Joins freed ranges that touch; returns whether anything was joined.
bool MergeFreeMemoryInMemoryAllocationHob(PEI_FOUNDATION_PRIVATE_DATA *Private) {
  bool Merged = false;
  for (auto *Hob = NextMemoryAllocationHob(Private->HobList); Hob != nullptr;
       Hob = NextMemoryAllocationHob(AfterHob(Hob))) {
    if (Hob->AllocDescriptor.MemoryType != EfiConventionalMemory) {
      continue;
    }
    // Looking only at later records covers each pair once, since touching is tested in both
    // directions.
    for (auto *Later = NextMemoryAllocationHob(AfterHob(Hob)); Later != nullptr;
         Later = NextMemoryAllocationHob(AfterHob(Later))) {
      if (Later->AllocDescriptor.MemoryType != EfiConventionalMemory) {
        continue;
      }
      if (HobEnd(Later) == Hob->AllocDescriptor.MemoryBaseAddress ||
          HobEnd(Hob) == Later->AllocDescriptor.MemoryBaseAddress) {
        // The sum goes into the later record and the current one is retired. The outer walk has
        // yet to reach that later record, so a chain of neighbours can collapse in one pass:
        // 0x1000 to 0x2000 joins 0x2000 to 0x3000, and the result can then join 0x3000 to 0x4000.
        Later->AllocDescriptor.MemoryBaseAddress =
            MIN(Later->AllocDescriptor.MemoryBaseAddress, Hob->AllocDescriptor.MemoryBaseAddress);
        Later->AllocDescriptor.MemoryLength += Hob->AllocDescriptor.MemoryLength;
        Hob->Header.HobType = EFI_HOB_TYPE_UNUSED;
        Merged = true;
        break;
      }
    }
  }
  return Merged;
}

}  // namespace

[[nodiscard]] EFI_STATUS PeiBuildMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                     UINT64 Length, EFI_MEMORY_TYPE MemoryType,
                                                     CONST EFI_GUID *Name) {
  // Base and length must both be whole pages, as the page services count and split in pages.
  ASSERT(((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0));
  PEI_FOUNDATION_PRIVATE_DATA *Private = CurrentPrivate();
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)Private->HobList;
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    // The size must match exactly because HobLength also leads to the next HOB. Filling an old
    // record takes no free space, so this can succeed even when the region is full.
    if (Hob->HobType == EFI_HOB_TYPE_UNUSED &&
        Hob->HobLength == sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
      Hob->HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
      FillMemoryAllocationHob((EFI_HOB_MEMORY_ALLOCATION *)Hob, BaseAddress, Length, MemoryType,
                              Name);
      return EFI_SUCCESS;
    }
  }
  VOID *Hob = nullptr;
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer;
  EFI_STATUS Status = PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                   sizeof(EFI_HOB_MEMORY_ALLOCATION), &Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FillMemoryAllocationHob((EFI_HOB_MEMORY_ALLOCATION *)Hob, BaseAddress, Length, MemoryType, Name);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS InternalBuildMemoryAllocationHob(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                          UINT64 Length,
                                                          EFI_MEMORY_TYPE MemoryType) {
  return PeiBuildMemoryAllocationHob(BaseAddress, Length, MemoryType, nullptr);
}

EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices,
                                      EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength) {
  DEBUG((DEBUG_LEVEL_INFO, "PeiInstallPeiMemory MemoryBegin 0x%LX, MemoryLength 0x%LX\n",
         MemoryBegin, MemoryLength));
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  if (Private->PeiMemoryInstalled) {
    DEBUG((DEBUG_LEVEL_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n"));
    ASSERT_FALSE();
    return EFI_ALREADY_STARTED;
  }
  // A second call before the migration would move the page region under pages already taken
  // from the first one, which would then be neither copied nor recorded where they lie.
  if (Private->StackSwitchPending) {
    DEBUG((DEBUG_LEVEL_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n"));
    return EFI_ALREADY_STARTED;
  }
  // Nothing is moved here. These fields and StackSwitchPending make RegionForPages serve page
  // requests from the top of the new range, while the HOB list stays where it is.
  Private->PhysicalMemoryBegin = MemoryBegin;
  Private->PhysicalMemoryLength = MemoryLength;
  Private->FreePhysicalMemoryTop = MemoryBegin + MemoryLength;
  Private->StackSwitchPending = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (!IsPageType(MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  // Without a HOB list there is neither a free region nor a place to record the pages.
  if (Private->HobList == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  PageRegion Region = RegionForPages(Private);
  // The unrounded top is kept so that a failed allocation can restore the padding bytes too.
  EFI_PHYSICAL_ADDRESS OldTop = *Region.Top;
  // A top that is not on a page boundary is lowered to one: 0x7FF800 has a padding of 0x800 and
  // becomes 0x7FF000. The test below keeps the subtraction from passing the bottom.
  EFI_PHYSICAL_ADDRESS Padding = OldTop & EFI_PAGE_MASK;
  if (OldTop - Region.Bottom < Padding) {
    DEBUG((DEBUG_LEVEL_ERROR, "AllocatePages failed: Out of space after padding.\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_PHYSICAL_ADDRESS Top = OldTop - Padding;
  UINT64 RemainingPages = (Top - Region.Bottom) >> EFI_PAGE_SHIFT;
  UINT64 Bytes = EFI_PAGES_TO_SIZE(Pages);
  // Comparing pages instead of bytes is sound for huge counts too, whose byte size could wrap. The
  // top is lowered before the record is made, so a HOB created in the same region is measured
  // against the space left after these pages.
  if (Pages <= RemainingPages) {
    *Region.Top = Top - Bytes;
    // Pages nobody could find in the HOB list would be lost to DXE: without their record the
    // allocation fails and the free region is as before.
    if (EFI_ERROR(InternalBuildMemoryAllocationHob(Top - Bytes, Bytes, MemoryType))) {
      *Region.Top = OldTop;
      DEBUG((DEBUG_LEVEL_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", Pages));
      return EFI_OUT_OF_RESOURCES;
    }
    *Memory = Top - Bytes;
    return EFI_SUCCESS;
  }
  // Pages of the size asked for could not be counted from the free region: reuse freed ones.
  if (Pages <= (~(UINT64)0 >> EFI_PAGE_SHIFT)) {
    // Merging is tried only after a search has failed, and the search then runs again on the
    // larger ranges. Each successful merge retires at least one record, so the loop ends.
    do {
      EFI_PHYSICAL_ADDRESS Found =
          FindFreeMemoryFromMemoryAllocationHob(Private, MemoryType, Bytes);
      if (Found != 0) {
        *Memory = Found;
        return EFI_SUCCESS;
      }
    } while (MergeFreeMemoryInMemoryAllocationHob(Private));
  }
  DEBUG((DEBUG_LEVEL_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", Pages));
  DEBUG((DEBUG_LEVEL_ERROR, "There is only left 0x%lx pages memory resource to be allocated.\n",
         RemainingPages));
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI PeiFreePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                               UINTN Pages) {
  UINT64 Bytes = EFI_PAGES_TO_SIZE(Pages);
  // The last test rejects a range that wraps past the end of the address space; the page limit
  // before it ensures that Bytes itself did not overflow.
  if (Pages == 0 || (Memory & EFI_PAGE_MASK) != 0 || Pages > (~(UINT64)0 >> EFI_PAGE_SHIFT) ||
      Memory + Bytes - 1 <= Memory) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_PRIVATE_DATA *Private = PrivateFromPeiServices(PeiServices);
  if (Private->HobList == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  EFI_HOB_MEMORY_ALLOCATION *Covering = nullptr;
  for (auto *Hob = NextMemoryAllocationHob(Private->HobList); Hob != nullptr;
       Hob = NextMemoryAllocationHob(AfterHob(Hob))) {
    // The whole range must lie inside one allocated record. Pages spread over two allocations, or
    // already freed, end in EFI_NOT_FOUND.
    if (Hob->AllocDescriptor.MemoryType != EfiConventionalMemory &&
        Memory >= Hob->AllocDescriptor.MemoryBaseAddress && Memory + Bytes <= HobEnd(Hob)) {
      Covering = Hob;
      break;
    }
  }
  if (Covering == nullptr) {
    return EFI_NOT_FOUND;
  }
  // On success Covering describes exactly the freed pages, which the loop below relies on. What
  // remains of the allocation on either side keeps its old type in records of its own.
  EFI_STATUS Status =
      UpdateOrSplitMemoryAllocationHob(Covering, Memory, Bytes, EfiConventionalMemory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Freed pages at the free top go back to the free region, and so on downwards.
  PageRegion Region = RegionForPages(Private);
  // Pages are given out downwards, so the newest allocation starts at the region's top. If the top
  // is 0x7F0000 and two pages there are freed, it rises to 0x7F2000; a freed record starting at
  // 0x7F2000 is then taken in as well. A range elsewhere stays in the list for reuse.
  for (EFI_HOB_MEMORY_ALLOCATION *Freed = Covering; Freed != nullptr;) {
    if (*Region.Top != Freed->AllocDescriptor.MemoryBaseAddress) {
      break;
    }
    *Region.Top += Freed->AllocDescriptor.MemoryLength;
    // The range now belongs to the free region again, so its record has to go, or the same pages
    // could be given out twice.
    Freed->Header.HobType = EFI_HOB_TYPE_UNUSED;
    EFI_HOB_MEMORY_ALLOCATION *Next = nullptr;
    for (auto *Hob = NextMemoryAllocationHob(Private->HobList); Hob != nullptr;
         Hob = NextMemoryAllocationHob(AfterHob(Hob))) {
      if (Hob->AllocDescriptor.MemoryType == EfiConventionalMemory &&
          Hob->AllocDescriptor.MemoryBaseAddress == *Region.Top) {
        Next = Hob;
        break;
      }
    }
    Freed = Next;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  // The limit leaves room for the HOB header, so the sum below fits the 16-bit HOB length.
  if (Size > MAX_POOL_SIZE) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The buffer is the payload of a new HOB and uses up HOB space, not pages. A request for 100
  // bytes plus the 8-byte header makes 108, which PeiCreateHob rounds to 112. The contents are not
  // cleared.
  VOID *Hob = nullptr;
  EFI_STATUS Status = PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL,
                                   (UINT16)(Size + sizeof(EFI_HOB_MEMORY_POOL)), &Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = (UINT8 *)Hob + sizeof(EFI_HOB_MEMORY_POOL);
  return EFI_SUCCESS;
}
