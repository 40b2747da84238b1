// The announcement of a firmware volume with its authentication status (PI 1.8, volume 1, 6.3).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiFirmwareVolumeInfo2PpiGuid = {
    0xEA7CA24B, 0xDED5, 0x4DAD, {0xA3, 0x89, 0xBF, 0x82, 0x7E, 0x8F, 0x9B, 0x38}};

struct EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56);
static_assert(offsetof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, AuthenticationStatus) == 48);
