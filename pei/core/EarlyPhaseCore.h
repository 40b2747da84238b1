// The entries of the PEI foundation: from SEC, on the new stack, and in the copy in permanent
// memory.
#pragma once

#include "pei/core/PeiMain.h"

IMAGE_ENTRY VOID EFIAPI EarlyPhaseCoreEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                            CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
VOID EFIAPI EarlyPhaseCoreMain(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                               CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                               PEI_FOUNDATION_PRIVATE_DATA *OldCoreData);
VOID EFIAPI EarlyPhaseCoreNewStackEntry(VOID *Context1, VOID *Context2);
