// The processor start-up module's identity page tables: built once permanent memory exists,
// large pages split on demand, and 4 KB pages of a range made not-present.
#pragma once

#include "Uefi/BaseType.h"

// Paging levels, numbered as the page size they map (0: none).
enum PAGE_ATTRIBUTE : UINT8 {
  PageNone = 0,
  Page4K = 1,
  Page2M = 2,
  Page1G = 3,
  Page512G = 4,
};

struct PAGE_ATTRIBUTE_TABLE {
  PAGE_ATTRIBUTE Attribute;
  UINT64 Length;
  UINT64 AddressMask;
  UINTN AddressBitOffset;
};

inline constexpr PAGE_ATTRIBUTE_TABLE mPageAttributeTable[] = {
    {PageNone, 0, 0, 0},
    {Page4K, 0x1000, 0xFFFFFFFFFF000, 12},
    {Page2M, 0x200000, 0xFFFFFFFE00000, 21},
    {Page1G, 0x40000000, 0xFFFFFC0000000, 30},
    {Page512G, 0x8000000000, 0xFFF8000000000, 39},
};

inline constexpr UINT32 MSR_IA32_EFER = 0xC0000080;
inline constexpr UINT64 EFER_LMA = 1u << 10;
inline constexpr UINT64 IA32_PG_P = 1u << 0;
inline constexpr UINT64 IA32_PG_RW = 1u << 1;
inline constexpr UINT64 IA32_PG_U = 1u << 2;
inline constexpr UINT64 IA32_PG_PS = 1u << 7;
// What a split keeps of the large entry: no-execute, accessed, dirty, user, writable, present.
inline constexpr UINT64 PAGE_PROPAGATE_BITS = 0x8000000000000067;
inline constexpr UINT64 PAGING_4K_ADDRESS_MASK_64 = 0xFFFFFFFFFF000;
inline constexpr UINTN PAGING_ENTRIES_PER_TABLE = 512;
// A PAE page-directory-pointer table has four entries: the 32-bit linear space.
inline constexpr UINTN PAE_PDPT_ENTRIES = 4;
inline constexpr UINT32 DEFAULT_PHYSICAL_ADDRESS_BITS = 36;
inline constexpr UINT32 MAX_PHYSICAL_ADDRESS_BITS = 48;

// Page512G in long mode (EFER.LMA), Page1G (a PAE page-directory-pointer table) otherwise.
PAGE_ATTRIBUTE GetPageTableTopLevelType();

// Replaces the large-page entry *PageEntry of level PageAttribute by a table of 512 entries of
// the next lower level, split down to SplitAttribute when Recursively.
[[nodiscard]] EFI_STATUS SplitPageEntry(UINT64 *PageEntry, PAGE_ATTRIBUTE PageAttribute,
                                        PAGE_ATTRIBUTE SplitAttribute, BOOLEAN Recursively);

// Builds identity page tables of the whole physical address space with the largest pages the
// processor has; the address of the top table, or 0 when no page could be had.
UINTN CreateIdentityPageTables();
// Builds the tables, loads CR3 with them and turns PAE and paging on.
VOID EnableIdentityPaging();

// Clears the present bit of every 4 KB page of [BaseAddress, BaseAddress + Length), which must
// lie below 4 GB, in the current page tables.
[[nodiscard]] EFI_STATUS MakeRangeNotPresent(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);

// When the processor has PAE and an earlier phase migrated a firmware volume out of flash:
// identity paging, and the first migrated-volume HOB (nullptr, nothing mapped, otherwise).
VOID *EnablePagingForMigratedFvs();
// The former flash range of that volume and of every later one made not-present.
VOID MakeMigratedFvsNotPresent(VOID *FirstMigratedFvHob);
