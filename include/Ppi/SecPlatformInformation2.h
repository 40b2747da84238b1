// The self-test results of every processor, by APIC ID (PI 1.8, volume 1, 6.3.6).
#pragma once

#include "Ppi/SecPlatformInformation.h"

// Describes a call that fills a caller's buffer with a count and one health record per processor.
// StructureSize carries the buffer's size in and the needed size out, so a caller can ask again
// with a larger buffer.
inline constexpr EFI_GUID gEfiSecPlatformInformation2PpiGuid = {
    0x9E9F374B, 0x8F16, 0x4230, {0x98, 0x24, 0x58, 0x46, 0xEE, 0x76, 0x6A, 0x97}};

struct EFI_SEC_PLATFORM_INFORMATION_CPU {
  UINT32 CpuLocation;
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) == 64);
static_assert(offsetof(EFI_SEC_PLATFORM_INFORMATION_CPU, InfoRecord) == 8);

// NumberOfCpus entries follow; the declared one makes the record's size 72.
struct EFI_SEC_PLATFORM_INFORMATION_RECORD2 {
  UINT32 NumberOfCpus;
  // The entries start at 8, after four bytes of padding, and take 64 bytes each: four processors
  // need 8 + 4 * 64 = 264 bytes.
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2) == 72);
static_assert(offsetof(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance) == 8);

using EFI_SEC_PLATFORM_INFORMATION2 =
    EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                         EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2);

struct EFI_SEC_PLATFORM_INFORMATION2_PPI {
  [[nodiscard]] EFI_SEC_PLATFORM_INFORMATION2 PlatformInformation2;
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION2_PPI) == 8);
