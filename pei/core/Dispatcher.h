// The PEIM dispatcher: volumes in order, a-priori files first, dependency expressions pass
// after pass, and the second run of PEIMs registered for shadow.
#pragma once

#include "pei/core/PeiMain.h"

VOID DispatchPeims(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_PRIVATE_DATA *Private);
// Builds the volume's dispatch order once and points CurrentFileOrder at it.
VOID DiscoverPeimsAndOrderWithApriori(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                      PEI_FV_RECORD *CoreFileHandle);
// Whether the file may run: no dependency section, or one whose expression holds.
BOOLEAN DepexSatisfied(PEI_FOUNDATION_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);
