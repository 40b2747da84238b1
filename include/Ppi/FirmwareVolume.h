// The firmware volume PPI: files and sections of one volume format, installed under that
// format's file system GUID (PI 1.8, volume 1, 6.1).
#pragma once

#include "Pi/PeiServices.h"

// Describes how a driver for one volume format exposes its files and sections through handles.
// ProcessVolume comes first: it turns a volume's buffer into the volume handle that the file
// searches and GetVolumeInfo work on. A search by type or name yields a file handle, which in turn
// is the input for the file information and section calls. The handles are opaque to callers and
// have meaning only to the format that issued them.
struct EFI_PEI_FIRMWARE_VOLUME_PPI;

// The characters are packed from the lowest byte up, so the value reads P, F, V, P in memory on a
// little-endian processor.
inline constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE = SIGNATURE_32('P', 'F', 'V', 'P');
inline constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION = 0x00010030;

using EFI_PEI_FV_PROCESS_FV = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                   VOID *Buffer, UINTN BufferSize,
                                                   EFI_PEI_FV_HANDLE *FvHandle);
using EFI_PEI_FV_FIND_FILE_TYPE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                       EFI_FV_FILETYPE SearchType,
                                                       EFI_PEI_FV_HANDLE FvHandle,
                                                       EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FV_FIND_FILE_NAME = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                       CONST EFI_GUID *FileName,
                                                       EFI_PEI_FV_HANDLE *FvHandle,
                                                       EFI_PEI_FILE_HANDLE *FileHandle);
using EFI_PEI_FV_GET_FILE_INFO = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_PEI_FILE_HANDLE FileHandle,
                                                      EFI_FV_FILE_INFO *FileInfo);
using EFI_PEI_FV_GET_FILE_INFO2 = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                       EFI_PEI_FILE_HANDLE FileHandle,
                                                       EFI_FV_FILE_INFO2 *FileInfo);
using EFI_PEI_FV_GET_INFO = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                 EFI_PEI_FV_HANDLE FvHandle,
                                                 EFI_FV_INFO *VolumeInfo);
using EFI_PEI_FV_FIND_SECTION = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_SECTION_TYPE SearchType,
                                                     EFI_PEI_FILE_HANDLE FileHandle,
                                                     VOID **SectionData);
using EFI_PEI_FV_FIND_SECTION2 = EFI_STATUS(EFIAPI *)(
    CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
    EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINT32 *AuthenticationStatus);

struct EFI_PEI_FIRMWARE_VOLUME_PPI {
  [[nodiscard]] EFI_PEI_FV_PROCESS_FV ProcessVolume;
  // FileHandle is both input and output: a null handle starts at the first file, and passing back
  // the last one found continues after it.
  [[nodiscard]] EFI_PEI_FV_FIND_FILE_TYPE FindFileByType;
  [[nodiscard]] EFI_PEI_FV_FIND_FILE_NAME FindFileByName;
  [[nodiscard]] EFI_PEI_FV_GET_FILE_INFO GetFileInfo;
  [[nodiscard]] EFI_PEI_FV_GET_INFO GetVolumeInfo;
  // Has no instance argument and returns no authentication status; FindSectionByType2 provides
  // both.
  [[nodiscard]] EFI_PEI_FV_FIND_SECTION FindSectionByType;
  [[nodiscard]] EFI_PEI_FV_GET_FILE_INFO2 GetFileInfo2;
  // SearchInstance counts from zero among the sections of the wanted type, so 1 asks for the
  // second match.
  [[nodiscard]] EFI_PEI_FV_FIND_SECTION2 FindSectionByType2;
  // These two fields follow the function pointers, so adding a pointer above would move them and
  // break the asserted offset of 64.
  UINT32 Signature;
  UINT32 Revision;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 72);
static_assert(offsetof(EFI_PEI_FIRMWARE_VOLUME_PPI, Signature) == 64);
