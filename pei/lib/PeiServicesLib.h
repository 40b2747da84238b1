// Thin wrappers over the PEI services, reached through the services pointer below the IDT.
#pragma once

#include "Pi/PeiServices.h"

// Gives PEI modules PPI handling, memory allocation and firmware-volume lookup without passing a
// services pointer around. Results come back through pointer parameters, so the status has to be
// checked before they are read. Volume and section lookups are made for enumeration: the caller
// raises an instance number from 0 until a call fails.
[[nodiscard]] EFI_STATUS PeiServicesInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
// OldPpi must be the descriptor that is already installed, since the foundation finds the entry to
// replace by its address.
[[nodiscard]] EFI_STATUS PeiServicesReInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                 CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
[[nodiscard]] EFI_STATUS PeiServicesLocatePpi(CONST EFI_GUID *Guid, UINTN Instance,
                                              EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
// The last entry of NotifyList must carry the terminate flag, which is the only mark of the list's
// end.
[[nodiscard]] EFI_STATUS PeiServicesNotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
// Pages counts 4 KiB units. Memory receives a physical address, which the caller converts to a
// pointer.
[[nodiscard]] EFI_STATUS PeiServicesAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                  EFI_PHYSICAL_ADDRESS *Memory);
[[nodiscard]] EFI_STATUS PeiServicesAllocatePool(UINTN Size, VOID **Buffer);
[[nodiscard]] EFI_STATUS PeiServicesFfsFindSectionData(EFI_SECTION_TYPE SectionType,
                                                       EFI_PEI_FILE_HANDLE FileHandle,
                                                       VOID **SectionData);
// Unlike the call above, this one can reach sections after the first of a type, through
// SectionInstance.
[[nodiscard]] EFI_STATUS PeiServicesFfsFindSectionData3(EFI_SECTION_TYPE SectionType,
                                                        UINTN SectionInstance,
                                                        EFI_PEI_FILE_HANDLE FileHandle,
                                                        VOID **SectionData,
                                                        UINT32 *AuthenticationStatus);
// The handle returned here is what PeiServicesFfsGetVolumeInfo takes.
[[nodiscard]] EFI_STATUS PeiServicesFfsFindNextVolume(UINTN Instance,
                                                      EFI_PEI_FV_HANDLE *VolumeHandle);
[[nodiscard]] EFI_STATUS PeiServicesFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_FV_INFO *VolumeInfo);

// Announces a volume: the plain form (InstallFvInfoPpi TRUE) or the INFO2 form with its
// authentication status. The records stay allocated for the rest of PEI.
VOID PeiServicesInstallFvInfoPpi(BOOLEAN InstallFvInfoPpi, CONST EFI_GUID *FvFormat,
                                 CONST VOID *FvInfo, UINT32 FvInfoSize,
                                 CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName,
                                 UINT32 AuthenticationStatus);
