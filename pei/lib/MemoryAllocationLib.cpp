// Pool and page memory of a PEI module.
#include "pei/lib/MemoryAllocationLib.h"

#include "pei/lib/PeiServicesLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

// Turns the foundation's allocation services into calls that return a pointer, with nullptr for
// failure. The zeroing and copying pool calls go through the plain one and touch the block only
// when it exists. Page requests pass through a wrapper that refuses zero pages; alignments above a
// page over-allocate there and hand the surplus back through FreePages.
VOID *PeiAllocatePool(UINTN AllocationSize) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(PeiServicesAllocatePool(AllocationSize, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *PeiAllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = PeiAllocatePool(AllocationSize);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID *PeiAllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer) {
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // The source may not run past the top of the address space: at 0xFFFFFFFFFFFFF000 the limit is
  // 0x1000 bytes. For address 0 the sum would wrap to 0, which the null check above rules out.
  ASSERT(AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1));
  // clang-format on
  VOID *Memory = PeiAllocatePool(AllocationSize);
  if (Memory != nullptr) {
    CopyMem(Memory, Buffer, AllocationSize);
  }
  return Memory;
}

VOID *InternalPeiAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  if (Pages == 0) {
    return nullptr;
  }
  EFI_PHYSICAL_ADDRESS Memory;
  if (EFI_ERROR(PeiServicesAllocatePages(MemoryType, Pages, &Memory))) {
    return nullptr;
  }
  return (VOID *)(UINTN)Memory;
}

VOID *PeiAllocateAlignedPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment) {
  ASSERT((Alignment & (Alignment - 1)) == 0);
  if (Pages == 0 || (Alignment & (Alignment - 1)) != 0) {
    return nullptr;
  }
  // Page allocations already start on a page boundary, so smaller alignments, 0 included, need no
  // surplus.
  if (Alignment <= EFI_PAGE_SIZE) {
    return InternalPeiAllocatePages(MemoryType, Pages);
  }
  UINTN AlignmentMask = Alignment - 1;
  // The surplus ensures an aligned start inside the block. Two pages at 64 KiB alignment ask for
  // 18; if those start at 0x12345000, the result is 0x12350000, with 11 pages freed before it and
  // 5 after.
  UINTN RealPages = Pages + EFI_SIZE_TO_PAGES(Alignment);
  ASSERT(RealPages > Pages);
  if (RealPages <= Pages) {
    return nullptr;
  }
  VOID *Memory = InternalPeiAllocatePages(MemoryType, RealPages);
  if (Memory == nullptr) {
    return nullptr;
  }
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  UINTN AlignedMemory = ((UINTN)Memory + AlignmentMask) & ~AlignmentMask;
  UINTN UnalignedPages = EFI_SIZE_TO_PAGES(AlignedMemory - (UINTN)Memory);
  if (UnalignedPages > 0) {
    EFI_STATUS Status = (*PeiServices)->FreePages(PeiServices, (UINTN)Memory, UnalignedPages);
    ASSERT_EFI_ERROR(Status);
  }
  UINTN TailStart = AlignedMemory + EFI_PAGES_TO_SIZE(Pages);
  UnalignedPages = RealPages - Pages - UnalignedPages;
  if (UnalignedPages > 0) {
    EFI_STATUS Status = (*PeiServices)->FreePages(PeiServices, TailStart, UnalignedPages);
    ASSERT_EFI_ERROR(Status);
  }
  return (VOID *)AlignedMemory;
}
