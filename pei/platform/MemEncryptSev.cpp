// Clearing the encryption bit in the current page tables, with large mappings split into
// tables from a private pool. Splits keep every attribute of the mapping they replace (NX, the
// cache bits, user and global), and the pool ends read-only whichever page size maps it.
#include "pei/platform/MemEncryptSev.h"

#include "Pi/PeiServices.h"
#include "Uefi/BootServices.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/cpu/Cache.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/debug/Debug.h"
#include "support/vm/MemEncryptSev.h"

namespace {

// Walks the four-level page tables from the top, clears the encryption bit in each leaf the range
// covers whole, and splits a 1 GB or 2 MB leaf the range covers in part, then walks again. New
// tables come from 2 MB pool units linked in a ring, each with its header in its own first page.
// Once the range is done, a walk over the ring takes write permission from the units, so a later
// change needs CR0.WP off before it can touch the tables in them. The mask read from the work area
// steers all of this: addresses taken from entries are stripped of it before use, and zero means
// there is nothing to change.
constexpr UINT64 kWorkAreaMaskBits = 0x000FFFFFC0000000ULL;
constexpr UINTN CR0_WP = 0x10000;
constexpr UINT64 kLargePat = 0x1000;                       // PAT in a 2 MB or 1 GB entry
constexpr UINT64 kSmallPat = 0x80;                         // PAT in a 4 KB entry
constexpr UINT64 kHighAttributes = 0xFFF0000000000000ULL;  // NX and protection keys
// Both arrays are indexed by paging level, 1 for a 4 KB page up to 4 for the 512 GB an entry of
// the top table spans. Slot 0 is a filler that lets the level serve as the index.
constexpr UINT64 kSizes[] = {0, 0x1000, 0x200000, 0x40000000, 0x8000000000ULL};
constexpr UINTN kShifts[] = {0, 12, 21, 30, 39};
constexpr const CHAR8 *kModule = "VmPlatformInit";

// The unit that hands out pages now. It is also the entry to the ring: NextPool leads through the
// older units and back here.
PAGE_TABLE_POOL *mPageTablePool = nullptr;

UINT64 *TableOf(UINT64 Entry, UINT64 AddressEncMask) {
  // The result is used directly as a pointer, so page tables must be mapped at their physical
  // addresses. Masking also drops NX and the low flag bits.
  return (UINT64 *)UINTN((Entry & ~AddressEncMask) & PAGING_4K_ADDRESS_MASK_64);
}

// The attributes of a large entry for the entries of the table that replaces it: Small when
// they map 4 KB pages (PAT moves to bit 7, PS goes).
UINT64 SplitAttributes(UINT64 Entry, UINT64 AddressMask, UINT64 AddressEncMask, BOOLEAN Small) {
  // The encryption bit is taken out here because the caller adds it back from the old entry. A 1
  // GB entry keeps PS and PAT in place, since its pieces are 2 MB leaves with the same layout.
  UINT64 Attributes =
      Entry & ~AddressMask & ~AddressEncMask & (0xFFF | kLargePat | kHighAttributes);
  // In a 4 KB entry bit 7 means PAT, not PS, so both old bits go before PAT is set anew: low bits
  // 0x10E3 become 0x63, then 0xE3.
  if (Small) {
    Attributes &= ~(IA32_PG_PS | kLargePat);
    Attributes |= (Entry & kLargePat) != 0 ? kSmallPat : 0;
  }
  return Attributes;
}

// Replaces a large entry of Level by a table of 512 entries one level down, each mapping a
// piece of the same range with the same attributes. FALSE without a page.
BOOLEAN SplitLargeEntry(UINT64 *Entry, UINTN Level, UINT64 AddressEncMask) {
  UINT64 AddressMask = Level == 3 ? PAGING_1G_ADDRESS_MASK_64 : PAGING_2M_ADDRESS_MASK_64;
  // The page is taken before anything changes, so a failed allocation leaves the old mapping
  // intact.
  auto *NewTable = (UINT64 *)AllocatePageTableMemory(1);
  if (NewTable == nullptr) {
    return FALSE;
  }
  BOOLEAN Small = Level == 2;
  UINT64 Base = *Entry & AddressMask & ~AddressEncMask;
  UINT64 Attributes = SplitAttributes(*Entry, AddressMask, AddressEncMask, Small);
  // All 512 entries are written before the large entry is replaced, so the pool page needs no
  // clearing and the range stays mapped throughout. For a 2 MB entry at 0x40200000, index 3 maps
  // 0x40203000. Each piece inherits the encryption state of the whole.
  for (UINTN Index = 0; Index < 512; Index++) {
    NewTable[Index] = (Base + Index * kSizes[Level - 1]) | Attributes | (*Entry & AddressEncMask);
  }
  // The table entry lets the new entries decide: present, writable and user as before.
  *Entry = UINT64(UINTN(NewTable)) | AddressEncMask | IA32_PG_P | IA32_PG_RW | (*Entry & 0x4);
  return TRUE;
}

// Zero selects the tables in use now. Masking removes the encryption bit and the control bits CR3
// carries below bit 12.
UINT64 TopTable(UINT64 Cr3BaseAddress, UINT64 AddressEncMask) {
  UINT64 Cr3 = Cr3BaseAddress != 0 ? Cr3BaseAddress : ReadCr3();
  return Cr3 & ~AddressEncMask & PAGING_4K_ADDRESS_MASK_64;
}

}  // namespace

UINT64 MemEncryptSevGetEncryptionMask() {
  static BOOLEAN Read = FALSE;
  static UINT64 Mask = 0;
  // A separate flag marks the value as read, so a mask of zero is cached too. Later changes to the
  // work area go unnoticed.
  if (!Read) {
    Mask = *(volatile UINT64 *)UINTN(SEV_WORK_AREA_VALUE_ADDRESS) & kWorkAreaMaskBits;
    Read = TRUE;
  }
  return Mask;
}

PAGE_TABLE_POOL *CurrentPageTablePool() { return mPageTablePool; }

VOID *AllocatePageTableMemory(UINTN Pages) {
  // Pages left in a unit that is too small for the request are not used again, but the unit stays
  // in the ring and so stays within reach of ProtectPageTablePools.
  if (mPageTablePool == nullptr || mPageTablePool->FreePages < Pages) {
    CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
    EFI_PHYSICAL_ADDRESS Block;
    EFI_STATUS Status = (*PeiServices)
                            ->AllocatePages(PeiServices, EfiBootServicesData,
                                            PAGE_TABLE_POOL_ALLOCATE_PAGES, &Block);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR, "ERROR: Out of aligned pages\r\n"));
      return nullptr;
    }
    // Twice the unit size is allocated so that an aligned 2 MB unit must lie inside. With Block at
    // 0x7F123000 the unit starts at 0x7F200000: 221 pages go back from the head and 291 from the
    // tail.
    UINT64 Pool = (Block + PAGE_TABLE_POOL_UNIT_SIZE - 1) & ~UINT64(PAGE_TABLE_POOL_UNIT_SIZE - 1);
    UINTN Head = UINTN((Pool - Block) / EFI_PAGE_SIZE);
    if (Head != 0) {
      Status = (*PeiServices)->FreePages(PeiServices, Block, Head);
      ASSERT_EFI_ERROR(Status);
    }
    UINTN Tail = PAGE_TABLE_POOL_ALLOCATE_PAGES - Head - PAGE_TABLE_POOL_UNIT_PAGES;
    if (Tail != 0) {
      Status = (*PeiServices)->FreePages(PeiServices, Pool + PAGE_TABLE_POOL_UNIT_SIZE, Tail);
      ASSERT_EFI_ERROR(Status);
    }
    auto *New = (PAGE_TABLE_POOL *)UINTN(Pool);
    // The first unit points to itself; a later one goes in behind the current unit, which keeps
    // the ring closed.
    New->NextPool = mPageTablePool == nullptr ? New : mPageTablePool->NextPool;
    if (mPageTablePool != nullptr) {
      mPageTablePool->NextPool = New;
    }
    // The first page holds this header, so 511 of the 512 pages can be handed out.
    New->Offset = EFI_PAGE_SIZE;
    New->FreePages = PAGE_TABLE_POOL_UNIT_PAGES - 1;
    mPageTablePool = New;
  }
  VOID *Buffer = (UINT8 *)mPageTablePool + mPageTablePool->Offset;
  mPageTablePool->Offset += Pages * EFI_PAGE_SIZE;
  mPageTablePool->FreePages -= Pages;
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a:%a: Buffer=0x%Lx Pages=%ld\n", kModule, "AllocatePageTableMemory",
         UINT64(UINTN(Buffer)), UINT64(Pages)));
  return Buffer;
}

// The entry must be a 2 MB leaf that still carries the encryption bit. There is no status to
// return, so a failed split shows only as an assertion.
VOID Split2MbPage(UINT64 PhysicalBase, UINT64 *PageEntry2M) {
  UINT64 AddressEncMask = MemEncryptSevGetEncryptionMask();
  ASSERT(*PageEntry2M & AddressEncMask);
  (VOID) PhysicalBase;
  BOOLEAN Split = SplitLargeEntry(PageEntry2M, 2, AddressEncMask);
  ASSERT(Split);
}

// Writes entries that may themselves sit in read-only pool pages, so CR0.WP must be off during the
// call, as SetMemoryEncDec arranges.
VOID ProtectPageTablePools(UINT64 Cr3BaseAddress) {
  UINT64 AddressEncMask = MemEncryptSevGetEncryptionMask();
  PAGE_TABLE_POOL *Pool = mPageTablePool;
  if (Pool == nullptr) {
    return;
  }
  do {
    UINT64 Address = UINT64(UINTN(Pool)) & ~UINT64(PAGE_TABLE_POOL_UNIT_SIZE - 1);
    auto *Table = (UINT64 *)UINTN(TopTable(Cr3BaseAddress, AddressEncMask));
    for (UINTN Level = 4; Level >= 1; Level--) {
      UINT64 *Entry = &Table[(Address >> kShifts[Level]) & 0x1FF];
      if (Level == 1) {
        // A unit mapped by 4 KB pages is made read-only page by page.
        for (UINTN Index = 0; Index < 512; Index++) {
          // The unit is 2 MB in size and alignment, so the 512 entries of this table map the unit
          // and nothing else.
          Table[Index] &= ~IA32_PG_RW;
        }
        break;
      }
      if ((*Entry & IA32_PG_P) == 0) {
        break;
      }
      // The top level has no large pages, so its entry is followed whatever its PS bit says.
      if (Level == 4 || (*Entry & IA32_PG_PS) == 0) {
        Table = TableOf(*Entry, AddressEncMask);
        continue;
      }
      if (Level == 2) {
        *Entry &= ~IA32_PG_RW;
        break;
      }
      ASSERT(Level > 1);
      // Write-protecting a 1 GB leaf would hit memory far outside the unit. After the split the
      // same walk goes on at level 2, where one entry covers exactly the unit.
      if (!SplitLargeEntry(Entry, Level, AddressEncMask)) {
        ASSERT(FALSE);
        break;
      }
      Table = TableOf(*Entry, AddressEncMask);
    }
    Pool = Pool->NextPool;
  } while (Pool != mPageTablePool);
}

[[nodiscard]] RETURN_STATUS SetMemoryEncDec(UINT64 Cr3BaseAddress, UINT64 PhysicalAddress,
                                            UINT64 Length, MAP_RANGE_MODE Mode,
                                            BOOLEAN CacheFlush) {
  (VOID) Mode;
  DEBUG((DEBUG_LEVEL_VERBOSE,
         "%a:%a: Cr3Base=0x%Lx Physical=0x%Lx Length=0x%Lx Mode=%a CacheFlush=%u\n", kModule,
         "SetMemoryEncDec", Cr3BaseAddress, PhysicalAddress, Length, "Decrypt",
         UINT32(CacheFlush)));
  UINT64 AddressEncMask = MemEncryptSevGetEncryptionMask();
  if (AddressEncMask == 0) {
    return RETURN_ACCESS_DENIED;
  }
  if (CacheFlush) {
    ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)PhysicalAddress));
    // Dirty lines cached under the encrypted mapping are written back before the mapping changes,
    // so they cannot land on the memory later.
    WriteBackInvalidateCaches();
  }
  UINTN Cr0 = ReadCr0();
  BOOLEAN WriteProtected = (Cr0 & CR0_WP) != 0;
  // Earlier calls may have left pool tables read-only, and with WP set even supervisor writes to
  // them would fault.
  if (WriteProtected) {
    WriteCr0(Cr0 & ~CR0_WP);
  }
  RETURN_STATUS Status = RETURN_SUCCESS;
  static const CHAR8 *const kBadEntry[] = {
      nullptr, "%a:%a: bad PTE for Physical=0x%Lx\n", "%a:%a: bad PDE for Physical=0x%Lx\n",
      "%a:%a: bad PDPE for Physical=0x%Lx\n", "%a:%a: bad PML4 for Physical=0x%Lx\n"};
  // Each pass handles one leaf or one split. For 0x201000 bytes at 0x40200000 inside a 1 GB leaf:
  // split it, clear 2 MB, split the 2 MB leaf at 0x40400000, clear its first 4 KB.
  while (Length != 0 && Status == RETURN_SUCCESS) {
    auto *Table = (UINT64 *)UINTN(TopTable(Cr3BaseAddress, AddressEncMask));
    for (UINTN Level = 4; Level >= 1; Level--) {
      UINT64 *Entry = &Table[(PhysicalAddress >> kShifts[Level]) & 0x1FF];
      if ((*Entry & IA32_PG_P) == 0) {
        DEBUG((DEBUG_LEVEL_ERROR, kBadEntry[Level], kModule, "SetMemoryEncDec", PhysicalAddress));
        Status = RETURN_NO_MAPPING;
        break;
      }
      BOOLEAN Leaf = Level == 1 || (Level <= 3 && (*Entry & IA32_PG_PS) != 0);
      if (!Leaf) {
        Table = TableOf(*Entry, AddressEncMask);
        continue;
      }
      UINT64 Size = kSizes[Level];
      // A large leaf changes only if the range starts on its boundary and covers it. A 4 KB entry
      // changes whole even when fewer bytes remain; the length then stops at zero instead of
      // wrapping.
      if (Level == 1 || (PhysicalAddress % Size == 0 && Length >= Size)) {
        *Entry &= ~AddressEncMask;
        if (Level == 3) {
          DEBUG((DEBUG_LEVEL_VERBOSE, "%a:%a: updated 1GB entry for Physical=0x%Lx\n", kModule,
                 "SetMemoryEncDec", PhysicalAddress));
        }
        PhysicalAddress += Size;
        Length = Length > Size ? Length - Size : 0;
        break;
      }
      if (Level == 3) {
        DEBUG((DEBUG_LEVEL_VERBOSE, "%a:%a: splitting 1GB page for Physical=0x%Lx\n", kModule,
               "SetMemoryEncDec", PhysicalAddress));
        ASSERT(*Entry & AddressEncMask);
        BOOLEAN Split = SplitLargeEntry(Entry, 3, AddressEncMask);
        ASSERT(Split);
      } else {
        DEBUG((DEBUG_LEVEL_VERBOSE, "%a:%a: splitting 2MB page for Physical=0x%Lx\n", kModule,
               "SetMemoryEncDec", PhysicalAddress));
        Split2MbPage(*Entry & PAGING_2M_ADDRESS_MASK_64, Entry);
      }
      break;  // walk again through the new table
    }
  }
  if (Status == RETURN_SUCCESS) {
    if (WriteProtected) {
      // Must run while WP is still off, and before the flush, so that the flush also drops the
      // writable translations of the pool.
      ProtectPageTablePools(Cr3BaseAddress);
    }
    FlushTlb();
  }
  if (WriteProtected) {
    WriteCr0(ReadCr0() | CR0_WP);
  }
  return Status;
}
