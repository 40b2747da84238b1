// The address space as a sorted list of typed ranges without gaps, and the steps that change it.
#pragma once

#include "pei/cpu/mtrr/MtrrLib.h"

// The working range array of one request.
inline constexpr UINTN MTRR_WORKING_RANGE_CAPACITY = 2 * MTRR_NUMBER_OF_VARIABLE_MTRR + 2;

// Gives [BaseAddress, BaseAddress + Length) the type Type, merging same-typed neighbours.
// EFI_ALREADY_STARTED: the range already has it; EFI_OUT_OF_RESOURCES: more than Capacity
// ranges would be needed (nothing changed).
[[nodiscard]] RETURN_STATUS SetRangeType(MTRR_MEMORY_RANGE *Ranges, UINTN Capacity, UINTN *Count,
                                         UINT64 BaseAddress, UINT64 Length,
                                         MTRR_MEMORY_CACHE_TYPE Type);

// One range per pair; a pair without its valid bit gives an empty range.
VOID VariableMtrrsToRanges(CONST MTRR_VARIABLE_SETTINGS *VariableSettings, UINT32 Count,
                           UINT64 ValidBitsMask, UINT64 ValidAddressMask,
                           MTRR_MEMORY_RANGE *VariableMtrr);

// Applies variable MTRR ranges as the processor combines them: UC wins over every type, WB loses
// to every type.
[[nodiscard]] RETURN_STATUS ApplyVariableMtrrRanges(CONST MTRR_MEMORY_RANGE *VariableMtrr,
                                                    UINTN VariableMtrrCount,
                                                    MTRR_MEMORY_RANGE *Ranges, UINTN Capacity,
                                                    UINTN *Count);

// The number of distinct types in [BaseAddress, BaseAddress + Length), and their bit set.
UINT8 GetRangeTypes(CONST MTRR_MEMORY_RANGE *Ranges, UINTN Count, UINT64 BaseAddress, UINT64 Length,
                    UINT8 *TypeBits);
MTRR_MEMORY_CACHE_TYPE HighestType(UINT8 TypeBits);

[[nodiscard]] RETURN_STATUS AppendVariableMtrr(MTRR_MEMORY_RANGE *Mtrrs, UINT32 Capacity,
                                               UINT32 *Count, UINT64 BaseAddress, UINT64 Length,
                                               MTRR_MEMORY_CACHE_TYPE Type);

// The scratch area of one calculation: vertices, then their weight matrix.
inline constexpr UINTN MTRR_SCRATCH_SIZE = 0x4000;

// The variable MTRRs (at most Capacity) that give every range its type over DefaultType.
// EFI_BUFFER_TOO_SMALL: a span needs more than MTRR_SCRATCH_SIZE bytes of scratch (Scratch
// holds MTRR_SCRATCH_SIZE bytes). Ranges are cut while the set is built.
[[nodiscard]] RETURN_STATUS BuildVariableMtrrSet(MTRR_MEMORY_CACHE_TYPE DefaultType, UINT64 A0,
                                                 MTRR_MEMORY_RANGE *Ranges, UINTN RangeCount,
                                                 VOID *Scratch, MTRR_MEMORY_RANGE *Mtrrs,
                                                 UINT32 Capacity, UINT32 *MtrrCount);
