// Temporary-RAM migration: the foundation's stack, heap and pages move into permanent memory,
// and pointers into temporary RAM are converted by the ranges recorded here.
#pragma once

#include "pei/core/PeiMain.h"

// Does nothing until memory has been installed; then moves everything and never returns.
VOID SwitchToPermanentMemory(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                             PEI_FOUNDATION_PRIVATE_DATA *Private);
// The size of the stack in permanent memory: half of it, in whole pages, at most 128 KB.
UINT64 PermanentStackSize(UINT64 PhysicalMemoryLength);
// Copies the pages allocated from the top of temporary RAM below the top of permanent memory.
VOID MigrateMemoryPages(PEI_FOUNDATION_PRIVATE_DATA *Private, BOOLEAN TemporaryRamMigrated);

VOID RebasePointer(UINTN *Pointer, UINTN Base, UINTN Size, UINTN Offset, BOOLEAN OffsetPositive);
VOID RebasePointerInRanges(PEI_FOUNDATION_PRIVATE_DATA *Private,
                           CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, UINTN *Pointer);
VOID RebasePpiEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_PRIVATE_DATA *Private,
                    UINTN *Entry);
// The re-entry's conversion of memory-allocation HOBs and of the PPI database.
VOID ConvertMigratedPointers(PEI_FOUNDATION_PRIVATE_DATA *Private,
                             CONST EFI_SEC_PEI_HAND_OFF *SecCoreData);
