// Sorting arrays in place with a caller's comparator.
#include "support/uefi/QuickSort.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

VOID SwapElements(UINT8 *First, UINT8 *Second, UINTN ElementSize, VOID *Scratch) {
  CopyMem(Scratch, First, ElementSize);
  CopyMem(First, Second, ElementSize);
  CopyMem(Second, Scratch, ElementSize);
}

}  // namespace

VOID QuickSortRange(VOID *BufferToSort, UINTN Count, UINTN ElementSize,
                    SORT_COMPARE CompareFunction, VOID *Buffer) {
  for (;;) {
    // clang-format off
    ASSERT(BufferToSort != ((void *) 0));
    ASSERT(Buffer != ((void *) 0));
    // clang-format on
    if (BufferToSort == nullptr || Buffer == nullptr || Count < 2) {
      return;
    }
    auto *Elements = (UINT8 *)BufferToSort;
    UINT8 *Pivot = Elements + (Count - 1) * ElementSize;
    UINTN NextSlot = 0;
    for (UINTN Index = 0; Index < Count - 1; Index++) {
      UINT8 *Element = Elements + Index * ElementSize;
      if (CompareFunction(Element, Pivot) <= 0) {
        SwapElements(Elements + NextSlot * ElementSize, Element, ElementSize, Buffer);
        NextSlot++;
      }
    }
    SwapElements(Pivot, Elements + NextSlot * ElementSize, ElementSize, Buffer);
    // The two parts are disjoint, so sorting them in either order gives the same array; the
    // smaller one is recursed into so that sorted or equal input keeps the stack shallow.
    UINTN LeftCount = NextSlot;
    UINTN RightCount = Count - NextSlot - 1;
    UINT8 *Right = Elements + (NextSlot + 1) * ElementSize;
    if (LeftCount <= RightCount) {
      if (LeftCount > 1) {
        QuickSortRange(Elements, LeftCount, ElementSize, CompareFunction, Buffer);
      }
      BufferToSort = Right;
      Count = RightCount;
    } else {
      if (RightCount > 1) {
        QuickSortRange(Right, RightCount, ElementSize, CompareFunction, Buffer);
      }
      Count = LeftCount;
    }
  }
}

VOID QuickSortArray(VOID *BufferToSort, UINTN Count, UINTN ElementSize,
                    SORT_COMPARE CompareFunction) {
  // clang-format off
  ASSERT(BufferToSort != ((void *) 0));
  // clang-format on
  if (BufferToSort == nullptr) {
    return;
  }
  VOID *Buffer = AllocateZeroedPool(ElementSize);
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return;
  }
  QuickSortRange(BufferToSort, Count, ElementSize, CompareFunction, Buffer);
  FreePool(Buffer);
}
