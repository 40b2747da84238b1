// Firmware volume, file and section services: the two volume PPIs (FFS2 and FFS3), the
// services-table slots that forward to them and the volume records.
#pragma once

#include "pei/core/PeiMain.h"

inline constexpr UINTN PEI_FW_VOL_SIGNATURE = SIGNATURE_32('P', 'F', 'W', 'V');

struct PEI_FW_VOL_INSTANCE {
  UINTN Signature;
  BOOLEAN IsFfs3;
  EFI_PEI_FIRMWARE_VOLUME_PPI Fv;
};

extern PEI_FW_VOL_INSTANCE mPeiFfs2FwVol;
extern PEI_FW_VOL_INSTANCE mPeiFfs3FwVol;
extern EFI_PEI_PPI_DESCRIPTOR mPeiFfs2FvPpiList;
extern EFI_PEI_PPI_DESCRIPTOR mPeiFfs3FvPpiList;

// Services-table slots.
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindNextVolume(CONST EFI_PEI_SERVICES **PeiServices,
                                                     UINTN Instance,
                                                     EFI_PEI_FV_HANDLE *VolumeHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindNextFile(CONST EFI_PEI_SERVICES **PeiServices,
                                                   EFI_FV_FILETYPE SearchType,
                                                   CONST EFI_PEI_FV_HANDLE FvHandle,
                                                   EFI_PEI_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindFileByName(CONST EFI_GUID *FileName,
                                                     CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices,
                                                      EFI_SECTION_TYPE SectionType,
                                                      EFI_PEI_FILE_HANDLE FileHandle,
                                                      VOID **SectionData);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindSectionData3(
    CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
    EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINT32 *AuthenticationStatus);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsGetFileInfo(CONST EFI_PEI_FILE_HANDLE FileHandle,
                                                  EFI_FV_FILE_INFO *FileInfo);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsGetFileInfo2(CONST EFI_PEI_FILE_HANDLE FileHandle,
                                                   EFI_FV_FILE_INFO2 *FileInfo);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle,
                                                    EFI_FV_INFO *VolumeInfo);

// Whether the volume header at FvHandle can be walked: signature, checksum and lengths, all
// within the BufferSize bytes that hold it.
BOOLEAN IsValidFvHeader(CONST VOID *FvHandle, UINT64 BufferSize);
// The next file after *FileHandle (or the first) that matches FileName or SearchType.
[[nodiscard]] EFI_STATUS FindNextFfsFile(EFI_PEI_FV_HANDLE FvHandle, CONST EFI_GUID *FileName,
                                         EFI_FV_FILETYPE SearchType,
                                         EFI_PEI_FILE_HANDLE *FileHandle);
// Walks the sections in [Section, Section + SectionSize), opening encapsulations, for the
// *SectionInstance-th section of SectionType.
[[nodiscard]] EFI_STATUS ProcessSection(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                        EFI_SECTION_TYPE SectionType, UINTN *SectionInstance,
                                        CONST VOID *Section, UINTN SectionSize, VOID **OutputBuffer,
                                        UINT32 *AuthenticationStatus, BOOLEAN IsFfs3Fv);

// The length of the data of a section of SectionType that the section walk returned at
// SectionData, read from the header in front of it (0 when that header is not one of the type).
UINTN SectionDataLength(CONST VOID *SectionData, EFI_SECTION_TYPE SectionType);

PEI_FV_RECORD *FindVolumeByHandle(PEI_FOUNDATION_PRIVATE_DATA *Private, EFI_PEI_FV_HANDLE FvHandle);
PEI_FV_RECORD *FindVolumeOfFile(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                EFI_PEI_FILE_HANDLE FileHandle);
// Appends a volume record; the array grows by 8 records.
PEI_FV_RECORD *AppendVolumeRecord(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                  EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                                  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi, EFI_PEI_FV_HANDLE FvHandle,
                                  UINT32 AuthenticationStatus);
// The file's size and header size, or FALSE when the header says nothing usable.
BOOLEAN GetFfsFileLength(CONST EFI_FFS_FILE_HEADER *FileHeader, UINT32 *FileLength,
                         UINT32 *HeaderLength);
BOOLEAN IsFfs3Header(CONST EFI_FFS_FILE_HEADER *FileHeader);
