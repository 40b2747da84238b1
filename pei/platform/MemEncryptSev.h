// Page-table changes for SEV: clearing the encryption bit of a range, splitting large mappings
// with page-table pages from a private pool that is kept read-only.
#pragma once

#include "Base.h"

enum MAP_RANGE_MODE { ClearCBit };

inline constexpr UINT64 PAGING_1G_ADDRESS_MASK_64 = 0x000FFFFFC0000000ULL;
inline constexpr UINT64 PAGING_2M_ADDRESS_MASK_64 = 0x000FFFFFFFE00000ULL;
inline constexpr UINT64 PAGING_4K_ADDRESS_MASK_64 = 0x000FFFFFFFFFF000ULL;
inline constexpr UINT64 IA32_PG_P = 1;
inline constexpr UINT64 IA32_PG_RW = 2;
inline constexpr UINT64 IA32_PG_PS = 0x80;
inline constexpr UINTN PAGE_TABLE_POOL_UNIT_SIZE = 0x200000;
inline constexpr UINTN PAGE_TABLE_POOL_UNIT_PAGES = 512;
inline constexpr UINTN PAGE_TABLE_POOL_ALLOCATE_PAGES = 0x400;

struct PAGE_TABLE_POOL {
  PAGE_TABLE_POOL *NextPool;
  UINTN Offset;
  UINTN FreePages;
};

UINT64 MemEncryptSevGetEncryptionMask();
// The current pool, for tests; null until the first page-table page is taken.
PAGE_TABLE_POOL *CurrentPageTablePool();
VOID *AllocatePageTableMemory(UINTN Pages);
VOID Split2MbPage(UINT64 PhysicalBase, UINT64 *PageEntry2M);
VOID ProtectPageTablePools(UINT64 Cr3BaseAddress);
[[nodiscard]] RETURN_STATUS SetMemoryEncDec(UINT64 Cr3BaseAddress, UINT64 PhysicalAddress,
                                            UINT64 Length, MAP_RANGE_MODE Mode, BOOLEAN CacheFlush);
