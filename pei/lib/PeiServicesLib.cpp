// Thin wrappers over the PEI services, and the volume announcement.
#include "pei/lib/PeiServicesLib.h"

#include "Ppi/FirmwareVolumeInfo.h"
#include "Ppi/FirmwareVolumeInfo2.h"
#include "pei/lib/MemoryAllocationLib.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

// Forwards calls to the foundation's services table, so that callers need not carry the services
// pointer themselves. Each wrapper fetches the pointer anew and returns the service's status
// unchanged, without checking arguments. The volume announcement builds on them: it takes a zeroed
// record from pool, fills it, describes it with a one-entry PPI list and installs that list.
[[nodiscard]] EFI_STATUS PeiServicesInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

[[nodiscard]] EFI_STATUS PeiServicesReInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                 CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->ReInstallPpi(PeiServices, OldPpi, NewPpi);
}

// Instance counts from 0 among the PPIs installed under the same GUID. PpiDescriptor may be
// nullptr when only the interface is wanted, as in LocatePcdPpi.
[[nodiscard]] EFI_STATUS PeiServicesLocatePpi(CONST EFI_GUID *Guid, UINTN Instance,
                                              EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

[[nodiscard]] EFI_STATUS PeiServicesNotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->NotifyPpi(PeiServices, NotifyList);
}

[[nodiscard]] EFI_STATUS PeiServicesAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                  EFI_PHYSICAL_ADDRESS *Memory) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->AllocatePages(PeiServices, MemoryType, Pages, Memory);
}

[[nodiscard]] EFI_STATUS PeiServicesAllocatePool(UINTN Size, VOID **Buffer) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->AllocatePool(PeiServices, Size, Buffer);
}

[[nodiscard]] EFI_STATUS PeiServicesFfsFindNextVolume(UINTN Instance,
                                                      EFI_PEI_FV_HANDLE *VolumeHandle) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->FfsFindNextVolume(PeiServices, Instance, VolumeHandle);
}

[[nodiscard]] EFI_STATUS PeiServicesFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_FV_INFO *VolumeInfo) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  // This service takes no services pointer, unlike the others wrapped here.
  return (*PeiServices)->FfsGetVolumeInfo(VolumeHandle, VolumeInfo);
}

[[nodiscard]] EFI_STATUS PeiServicesFfsFindSectionData(EFI_SECTION_TYPE SectionType,
                                                       EFI_PEI_FILE_HANDLE FileHandle,
                                                       VOID **SectionData) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  return (*PeiServices)->FfsFindSectionData(PeiServices, SectionType, FileHandle, SectionData);
}

[[nodiscard]] EFI_STATUS PeiServicesFfsFindSectionData3(EFI_SECTION_TYPE SectionType,
                                                        UINTN SectionInstance,
                                                        EFI_PEI_FILE_HANDLE FileHandle,
                                                        VOID **SectionData,
                                                        UINT32 *AuthenticationStatus) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  // The table member is named without the Ffs prefix. A failing status at some SectionInstance is
  // how callers notice that the file has no further section of the type.
  return (*PeiServices)
      ->FindSectionData3(PeiServices, SectionType, SectionInstance, FileHandle, SectionData,
                         AuthenticationStatus);
}

// Only the address of the volume data is recorded, so FvInfo must stay valid as long as the record
// can be found. The parent GUIDs are copied, and the caller may drop them after the call.
VOID PeiServicesInstallFvInfoPpi(BOOLEAN InstallFvInfoPpi, CONST EFI_GUID *FvFormat,
                                 CONST VOID *FvInfo, UINT32 FvInfoSize,
                                 CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName,
                                 UINT32 AuthenticationStatus) {
  // The INFO2 record is the plain one with the status appended, so one allocation serves both.
  UINTN PpiSize = InstallFvInfoPpi ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI)
                                   : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI);
  // The zero fill leaves both parent pointers null when no parent is given. The cast is to the
  // larger INFO2 type in both cases, so in the plain form the last field lies outside the block.
  auto *FvInfoPpi = (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *)PeiAllocateZeroPool(PpiSize);
  // clang-format off
  ASSERT(FvInfoPpi != ((void *) 0));
  // clang-format on
  if (FvInfoPpi == nullptr) {
    return;
  }
  CopyGuid(&FvInfoPpi->FvFormat, FvFormat);
  FvInfoPpi->FvInfo = (VOID *)FvInfo;
  FvInfoPpi->FvInfoSize = FvInfoSize;
  if (ParentFvName != nullptr) {
    // The record stores a pointer to the GUID, not the GUID itself, so it needs a copy that lives
    // as long as the record does.
    auto *ParentFvNameValue = (EFI_GUID *)PeiAllocateCopyPool(sizeof(EFI_GUID), ParentFvName);
    // clang-format off
    ASSERT(ParentFvNameValue != ((void *) 0));
    // clang-format on
    FvInfoPpi->ParentFvName = ParentFvNameValue;
  }
  if (ParentFileName != nullptr) {
    auto *ParentFileNameValue = (EFI_GUID *)PeiAllocateCopyPool(sizeof(EFI_GUID), ParentFileName);
    // clang-format off
    ASSERT(ParentFileNameValue != ((void *) 0));
    // clang-format on
    FvInfoPpi->ParentFileName = ParentFileNameValue;
  }
  // With 8-byte pointers the plain record is 48 bytes and this field starts at offset 48, so
  // writing it in the plain form would overrun the allocation.
  if (!InstallFvInfoPpi) {
    FvInfoPpi->AuthenticationStatus = AuthenticationStatus;
  }
  // The foundation keeps a pointer to an installed descriptor instead of copying it, so a
  // descriptor on this stack frame would dangle after the return.
  auto *FvInfoPpiDescriptor =
      (EFI_PEI_PPI_DESCRIPTOR *)PeiAllocatePool(sizeof(EFI_PEI_PPI_DESCRIPTOR));
  // clang-format off
  ASSERT(FvInfoPpiDescriptor != ((void *) 0));
  // clang-format on
  if (FvInfoPpiDescriptor == nullptr) {
    return;
  }
  // The terminate flag makes this a list of one. Without it the foundation would read the memory
  // behind the descriptor as a further entry.
  FvInfoPpiDescriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  // The GUID tells consumers which of the two layouts they get, so it must follow the same flag
  // that chose PpiSize.
  FvInfoPpiDescriptor->Guid = (EFI_GUID *)(InstallFvInfoPpi ? &gEfiPeiFirmwareVolumeInfoPpiGuid
                                                            : &gEfiPeiFirmwareVolumeInfo2PpiGuid);
  FvInfoPpiDescriptor->Ppi = FvInfoPpi;
  // Installation comes last because consumers may look at the record as soon as it is installed.
  EFI_STATUS Status = PeiServicesInstallPpi(FvInfoPpiDescriptor);
  ASSERT_EFI_ERROR(Status);
}
