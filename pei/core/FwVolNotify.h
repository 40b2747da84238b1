// Volumes that arrive during PEI: announcements through the volume-info PPIs, formats whose
// volume PPI comes later, and volumes packed inside FV image files.
#pragma once

#include "pei/core/PeiMain.h"

// The callback notify descriptors for both forms of the volume-info PPI.
extern EFI_PEI_NOTIFY_DESCRIPTOR mNotifyOnFvInfoList[2];

[[nodiscard]] EFI_STATUS EFIAPI FvInfoPpiNotify(EFI_PEI_SERVICES **PeiServices,
                                                EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                VOID *Ppi);
[[nodiscard]] EFI_STATUS EFIAPI ProcessNewFv(EFI_PEI_SERVICES **PeiServices,
                                             EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                             VOID *Ppi);
// Opens the volumes inside an FV image file of the volume ParentFvCoreHandle, announces them and
// describes them in HOBs.
[[nodiscard]] EFI_STATUS ProcessFvFile(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                       PEI_FV_RECORD *ParentFvCoreHandle,
                                       EFI_PEI_FILE_HANDLE ParentFvFileHandle);
BOOLEAN CheckFvAlignment(CONST EFI_FIRMWARE_VOLUME_HEADER *FvHeader);
// The final entry's switch of the volume PPIs to those of the running copy.
VOID PeiReinitializeFv(PEI_FOUNDATION_PRIVATE_DATA *Private);
