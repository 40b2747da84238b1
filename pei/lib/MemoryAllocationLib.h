// Pool and page memory of a PEI module; PEI pool is never freed.
#pragma once

#include "Pi/PeiServices.h"

VOID *PeiAllocatePool(UINTN AllocationSize);
VOID *PeiAllocateZeroPool(UINTN AllocationSize);
VOID *PeiAllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer);
VOID *InternalPeiAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages);
// Pages whose address is a multiple of Alignment (a power of two); the unused head and tail
// pages of the larger allocation are given back.
VOID *PeiAllocateAlignedPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment);
