// What SEC hands over about the boot processor, its self-test result first (PI 1.8, volume 1,
// 6.3.5).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiSecPlatformInformationPpiGuid = {
    0x6F8C2B35, 0xFEF4, 0x448D, {0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77}};

using EFI_HEALTH_FLAGS = UINT32;

// The x86 processors' form is the health flags; the record is as large as its largest form.
union EFI_SEC_PLATFORM_INFORMATION_RECORD {
  EFI_HEALTH_FLAGS x64HealthFlags;
  UINT64 LargestForm[7];
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD) == 56);

using EFI_SEC_PLATFORM_INFORMATION =
    EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                         EFI_SEC_PLATFORM_INFORMATION_RECORD *PlatformInformationRecord);

struct EFI_SEC_PLATFORM_INFORMATION_PPI {
  [[nodiscard]] EFI_SEC_PLATFORM_INFORMATION PlatformInformation;
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_PPI) == 8);
