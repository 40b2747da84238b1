// The file information record that GetInfo and SetInfo exchange under the file-info GUID
// (UEFI 2.10, 13.5).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiFileInfoGuid = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Size counts the whole record, the NUL-terminated FileName included.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};
inline constexpr UINTN SIZE_OF_EFI_FILE_INFO = offsetof(EFI_FILE_INFO, FileName);
static_assert(SIZE_OF_EFI_FILE_INFO == 80);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24 &&
              offsetof(EFI_FILE_INFO, Attribute) == 72);
