// Sorting arrays in place with a caller's comparator.
#pragma once

#include "Base.h"

// Receives the addresses of two array elements: negative, 0 or positive.
using SORT_COMPARE = INTN(EFIAPI *)(const VOID *Buffer1, const VOID *Buffer2);

// Not stable; equal elements go to the left part.
VOID QuickSortArray(VOID *BufferToSort, UINTN Count, UINTN ElementSize,
                    SORT_COMPARE CompareFunction);
// As QuickSortArray, with Buffer as one element of scratch.
VOID QuickSortRange(VOID *BufferToSort, UINTN Count, UINTN ElementSize,
                    SORT_COMPARE CompareFunction, VOID *Buffer);
