// The NVDIMM firmware interface table and its system-physical-address range structure
// (ACPI 6.1, 5.2.25).
#pragma once

#include "IndustryStandard/Acpi.h"

// Lays out the fixed start of the NFIT and one kind of the variable-length structures that follow
// it, so that a reader can step through them by Type and Length and pick out the address ranges.
inline constexpr UINT32 NFIT_SIGNATURE = AcpiSignature32('N', 'F', 'I', 'T');

#pragma pack(push, 1)
struct EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 Reserved;
};

inline constexpr UINT16 NFIT_SPA_RANGE_STRUCTURE_TYPE = 0;

struct EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE {
  UINT16 Type;
  // Counts the whole structure, 56 bytes in this form; adding it to the structure's address gives
  // the next one, so a walk cannot advance on 0.
  UINT16 Length;
  UINT16 SpaRangeStructureIndex;
  UINT16 Flags;
  UINT32 Reserved;
  UINT32 ProximityDomain;
  GUID AddressRangeTypeGuid;
  UINT64 SystemPhysicalAddressRangeBase;
  UINT64 SystemPhysicalAddressRangeLength;
  UINT64 AddressRangeMemoryMappingAttribute;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE) == 40);
static_assert(sizeof(EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE) == 56);
static_assert(offsetof(EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE, AddressRangeTypeGuid) == 16 &&
              offsetof(EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE, SystemPhysicalAddressRangeBase) == 32);
static_assert(offsetof(EFI_ACPI_NFIT_SPA_RANGE_STRUCTURE, AddressRangeMemoryMappingAttribute) ==
              48);
