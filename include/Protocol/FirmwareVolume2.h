// The firmware volume 2 protocol of a volume in DXE; only ReadFile and ReadSection are called
// here (PI 1.8, volume 3, 3.4.1).
#pragma once

#include "Pi/FirmwareFile.h"
#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// With *Buffer NULL the volume allocates it and the caller frees it.
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                 const EFI_GUID *NameGuid,
                                                 EFI_SECTION_TYPE SectionType,
                                                 UINTN SectionInstance, VOID **Buffer,
                                                 UINTN *BufferSize, UINT32 *AuthenticationStatus);

using EFI_FV_FILE_ATTRIBUTES = UINT32;

// The whole file; with *Buffer NULL the volume allocates it and the caller frees it.
using EFI_FV_READ_FILE = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                              const EFI_GUID *NameGuid, VOID **Buffer,
                                              UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                              EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                              UINT32 *AuthenticationStatus);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  [[nodiscard]] EFI_FV_READ_FILE ReadFile;
  [[nodiscard]] EFI_FV_READ_SECTION ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 16 &&
              offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
