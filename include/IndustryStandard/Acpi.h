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
