// The header every ACPI system description table starts with (ACPI 6.1, 5.2.6).
#pragma once

#include "Base.h"

#pragma pack(push, 1)
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  // The whole table, header included.
  UINT32 Length;
  UINT8 Revision;
  // Makes the byte sum of the whole table 0.
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9 &&
              offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32);

// Four characters as a little-endian 32-bit signature.
constexpr UINT32 AcpiSignature32(CHAR8 A, CHAR8 B, CHAR8 C, CHAR8 D) {
  return (UINT32)(UINT8)A | (UINT32)(UINT8)B << 8 | (UINT32)(UINT8)C << 16 | (UINT32)(UINT8)D << 24;
}
// Eight characters as a little-endian 64-bit OEM table id.
constexpr UINT64 AcpiSignature64(const CHAR8 (&Text)[9]) {
  UINT64 Value = 0;
  for (int Index = 7; Index >= 0; Index--) {
    Value = Value << 8 | (UINT8)Text[Index];
  }
  return Value;
}

// The root system description pointer (ACPI 6.1, 5.2.5.3); the first 20 bytes are the ACPI 1.0
// form, revision 2 and up adds the XSDT.
#pragma pack(push, 1)
struct EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress) == 16 &&
              offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24);
inline constexpr UINT8 EFI_ACPI_RSDP_REVISION_1 = 0;
inline constexpr UINT8 EFI_ACPI_RSDP_REVISION_2 = 2;
inline constexpr UINT32 EFI_ACPI_RSDP_V1_LENGTH = 20;

// The configuration table entries that point at the RSDP (UEFI 2.10, 4.6.1).
inline constexpr EFI_GUID gEfiAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
inline constexpr EFI_GUID gEfiAcpi10TableGuid = {
    0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
