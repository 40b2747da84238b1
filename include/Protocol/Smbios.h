// The SMBIOS protocol (PI 1.8, volume 5, 6): the platform's SMBIOS records, walked by handle.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiSmbiosProtocolGuid = {
    0x03583FF6, 0xCB36, 0x4940, {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}};

using EFI_SMBIOS_HANDLE = UINT16;
using EFI_SMBIOS_TYPE = UINT8;

// GetNext from this handle starts at the first record; Add with it picks a free handle.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

// The head of every record; its strings follow the Length bytes of the formatted part. Records
// lie packed one after another, at any alignment.
#pragma pack(push, 1)
struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};
#pragma pack(pop)
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4);

struct EFI_SMBIOS_PROTOCOL;

using EFI_SMBIOS_ADD = EFI_STATUS(EFIAPI *)(CONST EFI_SMBIOS_PROTOCOL *This,
                                            EFI_HANDLE ProducerHandle,
                                            EFI_SMBIOS_HANDLE *SmbiosHandle,
                                            EFI_SMBIOS_TABLE_HEADER *Record);
using EFI_SMBIOS_UPDATE_STRING = EFI_STATUS(EFIAPI *)(CONST EFI_SMBIOS_PROTOCOL *This,
                                                      EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                      UINTN *StringNumber, CHAR8 *String);
using EFI_SMBIOS_REMOVE = EFI_STATUS(EFIAPI *)(CONST EFI_SMBIOS_PROTOCOL *This,
                                               EFI_SMBIOS_HANDLE SmbiosHandle);
// The record after *SmbiosHandle (of *Type when given); EFI_NOT_FOUND after the last one.
using EFI_SMBIOS_GET_NEXT = EFI_STATUS(EFIAPI *)(CONST EFI_SMBIOS_PROTOCOL *This,
                                                 EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                 EFI_SMBIOS_TYPE *Type,
                                                 EFI_SMBIOS_TABLE_HEADER **Record,
                                                 EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  [[nodiscard]] EFI_SMBIOS_ADD Add;
  [[nodiscard]] EFI_SMBIOS_UPDATE_STRING UpdateString;
  [[nodiscard]] EFI_SMBIOS_REMOVE Remove;
  [[nodiscard]] EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32 &&
              offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 33);
