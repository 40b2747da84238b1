// The self-test (BIST) results of every processor: gathered from what SEC handed over and what
// the MP library recorded, then published as the SEC platform information 2 HOB and PPI.
#pragma once

#include "Ppi/SecPlatformInformation2.h"

// What the collection needs of the MP library; the module hands it the library's own calls.
struct BIST_PROCESSOR_SOURCE {
  UINTN (*ProcessorCount)();
  // The APIC ID of processor Number and the self-test value recorded when it was woken.
  VOID (*ProcessorHealth)(UINTN Number, UINT32 *ApicId, EFI_HEALTH_FLAGS *Health);
  UINT32 (*BspInitialApicId)();
};

// The record of an earlier SEC platform information PPI (version 1 or 2, by PpiGuid) in PEI
// pool, with its descriptor and the size the PPI gave.
[[nodiscard]] EFI_STATUS GetBistFromSecPlatformInformationPpi(
    CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *PpiGuid,
    EFI_PEI_PPI_DESCRIPTOR **SecPlatformInformationDescriptor, VOID **BistInformationData,
    UINT64 *BistInformationSize);

// Builds the SEC platform information 2 HOB of every processor and installs (or re-installs)
// this module's version-2 PPI where the one found describes fewer processors.
VOID CollectBistDataFromPpi(CONST EFI_PEI_SERVICES **PeiServices,
                            const BIST_PROCESSOR_SOURCE *Processors);

// The version-2 PPI's member: the record kept in the HOB.
[[nodiscard]] EFI_STATUS EFIAPI
SecPlatformInformation2(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                        EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2);

// This module's version-2 PPI and its descriptor.
extern EFI_PEI_PPI_DESCRIPTOR mPeiSecPlatformInformation2Ppi;
