// Identity page tables of the processor start-up module, their large-page splits and the
// not-present ranges of the volumes that left flash.
#include "pei/cpu/startup/CpuPaging.h"

#include "Guid/MigratedFvInfo.h"
#include "Uefi/BootServices.h"
#include "pei/lib/HobLib.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PcdLib.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// The memory-encryption bit that every page-table entry carries (0 without encryption).
constexpr UINTN PcdPteMemoryEncryptionAddressOrMask = 6;

constexpr UINT32 CPUID_EXTENDED_FUNCTION = 0x80000000;
constexpr UINT32 CPUID_EXTENDED_CPU_SIG = 0x80000001;
constexpr UINT32 CPUID_VIR_PHY_ADDRESS_SIZE = 0x80000008;
constexpr UINT32 CPUID_VERSION_INFO = 1;
constexpr UINT32 CPUID_EDX_PAE = 1u << 6;
constexpr UINT32 CPUID_EDX_PAGE1GB = 1u << 26;
constexpr UINTN CR0_PG = 0x80000000;
constexpr UINTN CR4_PAE = 0x20;

UINT64 *AllocateTablePage() { return (UINT64 *)InternalPeiAllocatePages(EfiBootServicesData, 1); }

UINT32 PhysicalAddressBits() {
  UINT32 MaxExtendedLeaf;
  ReadCpuid(CPUID_EXTENDED_FUNCTION, &MaxExtendedLeaf, nullptr, nullptr, nullptr);
  if (MaxExtendedLeaf <= 0x80000007) {
    return DEFAULT_PHYSICAL_ADDRESS_BITS;
  }
  UINT32 Eax;
  ReadCpuid(CPUID_VIR_PHY_ADDRESS_SIZE, &Eax, nullptr, nullptr, nullptr);
  UINT32 Bits = Eax & 0xFF;
  return Bits > MAX_PHYSICAL_ADDRESS_BITS ? MAX_PHYSICAL_ADDRESS_BITS : Bits;
}

PAGE_ATTRIBUTE LeafLevel(PAGE_ATTRIBUTE TopLevel) {
  if (TopLevel != Page512G) {
    return Page2M;
  }
  UINT32 MaxExtendedLeaf;
  ReadCpuid(CPUID_EXTENDED_FUNCTION, &MaxExtendedLeaf, nullptr, nullptr, nullptr);
  if (MaxExtendedLeaf <= CPUID_EXTENDED_FUNCTION) {
    return Page2M;
  }
  UINT32 Edx;
  ReadCpuid(CPUID_EXTENDED_CPU_SIG, nullptr, nullptr, nullptr, &Edx);
  return (Edx & CPUID_EDX_PAGE1GB) != 0 ? Page1G : Page2M;
}

// How many top-level entries map the address width. A width below the top level's index
// position (36 bits, the default, in long mode) still gets one entry, so that at least the
// first 4 GB are mapped (its table then maps only the width: NarrowTopEntry); a PAE table never
// holds more than its four entries.
UINTN TopLevelEntryCount(PAGE_ATTRIBUTE TopLevel, UINT32 AddressBits) {
  UINTN Shift = mPageAttributeTable[TopLevel].AddressBitOffset;
  UINTN Limit = TopLevel == Page1G ? PAE_PDPT_ENTRIES : PAGING_ENTRIES_PER_TABLE;
  if (AddressBits <= Shift) {
    return 1;
  }
  UINTN Bits = AddressBits - Shift;
  UINTN Count = Bits >= 9 ? PAGING_ENTRIES_PER_TABLE : (UINTN)1 << Bits;
  return Count < Limit ? Count : Limit;
}

// The one top-level entry of a long-mode width below 39 bits: a table of 1-GB entries for the
// width alone (at least the first 4 GB), split down to Leaf, rather than all 512 GB, which
// would map addresses the processor does not have and take 512 tables with 2-MB pages.
[[nodiscard]] EFI_STATUS NarrowTopEntry(UINT64 *Entry, UINT32 AddressBits, PAGE_ATTRIBUTE Leaf) {
  UINT64 *Directory = AllocateTablePage();
  ASSERT(Directory != nullptr);
  if (Directory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(Directory, EFI_PAGE_SIZE);
  UINT64 AddressEncMask =
      LibPcdGet64(PcdPteMemoryEncryptionAddressOrMask) & mPageAttributeTable[Page1G].AddressMask;
  UINT32 Shift = (UINT32)mPageAttributeTable[Page1G].AddressBitOffset;
  UINTN Count = AddressBits > Shift + 2 ? (UINTN)1 << (AddressBits - Shift) : PAE_PDPT_ENTRIES;
  for (UINTN Index = 0; Index < Count; Index++) {
    Directory[Index] = Index * mPageAttributeTable[Page1G].Length | AddressEncMask | IA32_PG_PS |
                       IA32_PG_RW | IA32_PG_P;
    if (Leaf < Page1G) {
      EFI_STATUS Status = SplitPageEntry(&Directory[Index], Page1G, Leaf, TRUE);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  *Entry = (UINT64)(UINTN)Directory | AddressEncMask | IA32_PG_RW | IA32_PG_P;
  return EFI_SUCCESS;
}

}  // namespace

PAGE_ATTRIBUTE GetPageTableTopLevelType() {
  return (ReadMsr64(MSR_IA32_EFER) & EFER_LMA) != 0 ? Page512G : Page1G;
}

[[nodiscard]] EFI_STATUS SplitPageEntry(UINT64 *PageEntry, PAGE_ATTRIBUTE PageAttribute,
                                        PAGE_ATTRIBUTE SplitAttribute, BOOLEAN Recursively) {
  ASSERT(SplitAttribute != PageNone);
  ASSERT(SplitAttribute < PageAttribute);
  if (SplitAttribute == PageNone || SplitAttribute >= PageAttribute || PageAttribute > Page512G) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 *NewPageEntry = AllocateTablePage();
  // clang-format off
  ASSERT(NewPageEntry != ((void *) 0));
  // clang-format on
  if (NewPageEntry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(NewPageEntry, EFI_PAGE_SIZE);

  auto NewLevel = (PAGE_ATTRIBUTE)(PageAttribute - 1);
  UINT64 EncryptionMask = LibPcdGet64(PcdPteMemoryEncryptionAddressOrMask);
  UINT64 AddressEncMask = EncryptionMask & mPageAttributeTable[NewLevel].AddressMask;
  UINT64 PhysicalAddress =
      (*PageEntry & mPageAttributeTable[PageAttribute].AddressMask) & ~EncryptionMask;
  for (UINTN Index = 0; Index < PAGING_ENTRIES_PER_TABLE; Index++) {
    NewPageEntry[Index] = (*PageEntry & PAGE_PROPAGATE_BITS) | AddressEncMask | PhysicalAddress;
    if (NewLevel != Page4K) {
      NewPageEntry[Index] |= IA32_PG_PS;
      if (Recursively && SplitAttribute < NewLevel) {
        EFI_STATUS Status =
            SplitPageEntry(&NewPageEntry[Index], NewLevel, SplitAttribute, Recursively);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
    }
    PhysicalAddress += mPageAttributeTable[NewLevel].Length;
  }
  *PageEntry = (UINT64)(UINTN)NewPageEntry | AddressEncMask | IA32_PG_RW | IA32_PG_P;
  return EFI_SUCCESS;
}

UINTN CreateIdentityPageTables() {
  PAGE_ATTRIBUTE TopLevel = GetPageTableTopLevelType();
  UINT32 AddressBits = PhysicalAddressBits();
  PAGE_ATTRIBUTE Leaf = LeafLevel(TopLevel);

  UINTN PageTable = (UINTN)AllocateTablePage();
  ASSERT(PageTable != 0);
  if (PageTable == 0) {
    return 0;
  }
  ZeroMem((VOID *)PageTable, EFI_PAGE_SIZE);

  UINT64 AddressEncMask =
      LibPcdGet64(PcdPteMemoryEncryptionAddressOrMask) & mPageAttributeTable[TopLevel].AddressMask;
  UINT64 *Entries = (UINT64 *)PageTable;
  UINTN Count = TopLevelEntryCount(TopLevel, AddressBits);
  for (UINTN Index = 0; Index < Count; Index++) {
    Entries[Index] =
        Index * mPageAttributeTable[TopLevel].Length | AddressEncMask | IA32_PG_RW | IA32_PG_P;
    if (TopLevel == Page512G && AddressBits < mPageAttributeTable[Page512G].AddressBitOffset) {
      EFI_STATUS Status = NarrowTopEntry(&Entries[Index], AddressBits, Leaf);
      ASSERT_EFI_ERROR(Status);
    } else if (TopLevel > Leaf) {
      EFI_STATUS Status = SplitPageEntry(&Entries[Index], TopLevel, Leaf, TRUE);
      ASSERT_EFI_ERROR(Status);
    }
    // PAE page-directory-pointer entries hold these bits reserved.
    if (TopLevel == Page1G) {
      Entries[Index] &= ~(IA32_PG_RW | IA32_PG_U);
    }
  }
  return PageTable;
}

VOID EnableIdentityPaging() {
  UINTN PageTable = CreateIdentityPageTables();
  if (PageTable == 0) {
    return;
  }
  (VOID) WriteCr3(PageTable);
  (VOID) WriteCr4(ReadCr4() | CR4_PAE);
  (VOID) WriteCr0(ReadCr0() | CR0_PG);
}

[[nodiscard]] EFI_STATUS MakeRangeNotPresent(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  ASSERT(Length > 0);
  ASSERT((BaseAddress & (0x00001000 - 1)) == 0);
  ASSERT((Length & (0x00001000 - 1)) == 0);
  if (Length == 0 || (BaseAddress & (EFI_PAGE_SIZE - 1)) != 0 ||
      (Length & (EFI_PAGE_SIZE - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The range lies below 4 GB; a length past 4 GB would wrap the limit below.
  if (BaseAddress > 0xFFFFFFFF || Length > SIZE_4GB || BaseAddress > SIZE_4GB - Length) {
    return EFI_UNSUPPORTED;
  }

  PAGE_ATTRIBUTE TopLevel = GetPageTableTopLevelType();
  UINT64 EncryptionMask = LibPcdGet64(PcdPteMemoryEncryptionAddressOrMask);
  for (UINT64 Address = BaseAddress; Address < BaseAddress + Length;
       Address += mPageAttributeTable[Page4K].Length) {
    UINT64 *Table = (UINT64 *)(ReadCr3() & PAGING_4K_ADDRESS_MASK_64);
    auto Level = TopLevel;
    for (;;) {
      UINTN Index = (Address >> mPageAttributeTable[Level].AddressBitOffset) & 0x1FF;
      UINT64 *Entry = &Table[Index];
      if (*Entry == 0) {
        return EFI_UNSUPPORTED;
      }
      if (Level == Page4K) {
        *Entry &= ~IA32_PG_P;
        break;
      }
      if ((*Entry & IA32_PG_PS) != 0) {
        // A large page: split it and walk again from the top for the same address.
        EFI_STATUS Status = SplitPageEntry(Entry, Level, Page4K, FALSE);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        Table = (UINT64 *)(ReadCr3() & PAGING_4K_ADDRESS_MASK_64);
        Level = TopLevel;
        continue;
      }
      Table = (UINT64 *)(UINTN)(*Entry & ~EncryptionMask & PAGING_4K_ADDRESS_MASK_64);
      Level = (PAGE_ATTRIBUTE)(Level - 1);
    }
  }
  return EFI_SUCCESS;
}

VOID *EnablePagingForMigratedFvs() {
  UINT32 MaxLeaf;
  ReadCpuid(0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf == 0) {
    return nullptr;
  }
  UINT32 Edx;
  ReadCpuid(CPUID_VERSION_INFO, nullptr, nullptr, nullptr, &Edx);
  if ((Edx & CPUID_EDX_PAE) == 0) {
    return nullptr;
  }
  VOID *MigratedFvHob = PeiGetFirstGuidHob(&gMigratedFvInfoHobGuid);
  if (MigratedFvHob != nullptr) {
    EnableIdentityPaging();
  }
  return MigratedFvHob;
}

VOID MakeMigratedFvsNotPresent(VOID *FirstMigratedFvHob) {
  for (VOID *Hob = FirstMigratedFvHob; Hob != nullptr;
       Hob = PeiGetNextGuidHob(&gMigratedFvInfoHobGuid, GetNextHobAfter(Hob))) {
    // A HOB too short for the two fields read is not one this module understands.
    if (GetGuidHobDataSize(Hob) < sizeof(MIGRATED_FV_INFO)) {
      continue;
    }
    auto *Info = (CONST MIGRATED_FV_INFO *)GetGuidHobData(Hob);
    (VOID) MakeRangeNotPresent(Info->FvOrgBase, Info->FvLength);
  }
}
