// Where SEC found the volume that holds the foundation, when not the boot volume (PI 1.8,
// volume 1, 6.8.7).
#pragma once

#include "Base.h"

inline constexpr EFI_GUID gEfiPeiCoreFvLocationPpiGuid = {
    0x52888EAE, 0x5B10, 0x47D0, {0xA8, 0x7F, 0xB8, 0x22, 0xAB, 0xA0, 0xCA, 0xF4}};

struct EFI_PEI_CORE_FV_LOCATION_PPI {
  VOID *PeiCoreFvLocation;
};
static_assert(sizeof(EFI_PEI_CORE_FV_LOCATION_PPI) == 8);
