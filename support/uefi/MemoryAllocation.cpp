// Pool and page memory over the boot services.
#include "support/uefi/MemoryAllocation.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/UefiGlobals.h"

// Wraps the boot services' pool and page calls, so gBS must be set before any of them is used. The
// allocating helpers all end in this routine, which turns an error status into nullptr; the
// freeing ones assert on an error instead.
VOID *AllocateTypedPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize) {
  VOID *Memory = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(PoolType, AllocationSize, &Memory);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Memory;
}

VOID *AllocatePool(UINTN AllocationSize) {
  return AllocateTypedPool(EfiBootServicesData, AllocationSize);
}

VOID *AllocateZeroedPool(UINTN AllocationSize) {
  VOID *Memory = AllocatePool(AllocationSize);
  if (Memory != nullptr) {
    ZeroMem(Memory, AllocationSize);
  }
  return Memory;
}

VOID *AllocatePoolCopy(UINTN AllocationSize, const VOID *Buffer) {
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // The source range must not wrap past the top of the address space: for a Buffer at
  // 0xFFFFFFFFFFFFF000 the limit is 0x1000 bytes.
  ASSERT(AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1));
  // clang-format on
  // The shell's assertion returns: there is nothing to copy from.
  if (Buffer == nullptr) {
    return nullptr;
  }
  VOID *Memory = AllocatePool(AllocationSize);
  if (Memory != nullptr) {
    CopyMem(Memory, Buffer, AllocationSize);
  }
  return Memory;
}

VOID *ResizePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = AllocateZeroedPool(NewSize);
  if (NewBuffer != nullptr && OldBuffer != nullptr) {
    // Growing from 16 to 64 bytes copies 16 and leaves 48 zero; shrinking from 64 to 16 copies 16.
    // A null OldBuffer makes this a plain zeroed allocation.
    CopyMem(NewBuffer, OldBuffer, MIN(OldSize, NewSize));
    FreePool(OldBuffer);
  }
  return NewBuffer;
}

VOID FreePool(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR(Status);
}

VOID FreePages(VOID *Buffer, UINTN Pages) {
  ASSERT(Pages != 0);
  EFI_STATUS Status = gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  ASSERT_EFI_ERROR(Status);
}
