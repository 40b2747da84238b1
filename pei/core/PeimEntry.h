// The jump into a loaded PEIM or into the foundation's copy of itself. The uefi build calls the
// loaded code; the host build hands the jump to the host platform, which runs the natively
// built module of the same file.
#pragma once

#include "pei/core/PeiMain.h"

[[nodiscard]] EFI_STATUS CallPeimEntryPoint(EFI_PHYSICAL_ADDRESS EntryPoint,
                                            EFI_PEI_FILE_HANDLE FileHandle,
                                            CONST EFI_PEI_SERVICES **PeiServices);

// Enters the copy of the foundation loaded into permanent memory; Running is the main routine of
// the running image, which the host build enters in its place.
VOID CallCoreMain(PEI_CORE_MAIN Copy, PEI_CORE_MAIN Running,
                  CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                  PEI_FOUNDATION_PRIVATE_DATA *OldCoreData);
