// The announcement of a firmware volume to the foundation (PI 1.8, volume 1, 6.2).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiFirmwareVolumeInfoPpiGuid = {
    0x49EDB1C1, 0xBF21, 0x4761, {0xBB, 0x12, 0xEB, 0x00, 0x31, 0xAA, 0xBB, 0x39}};

struct EFI_PEI_FIRMWARE_VOLUME_INFO_PPI {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48);
static_assert(offsetof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFvName) == 32);
