// The volume information record read with GetInfo under the file-system-info GUID
// (UEFI 2.10, 13.5).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiFileSystemInfoGuid = {
    0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Size counts the whole record, the NUL-terminated VolumeLabel included.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
inline constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel);
static_assert(SIZE_OF_EFI_FILE_SYSTEM_INFO == 36);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16 &&
              offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
