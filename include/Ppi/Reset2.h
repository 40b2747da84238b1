// The platform's reset in PEI, with a reset type and data (PI 1.8, volume 1, 6.9.2).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiReset2PpiGuid = {
    0x6CC45765, 0xCCE4, 0x42FD, {0xBC, 0x56, 0x01, 0x1A, 0xAA, 0xC6, 0xC9, 0xA8}};

struct EFI_PEI_RESET2_PPI {
  EFI_PEI_RESET2_SYSTEM ResetSystem;
};
static_assert(sizeof(EFI_PEI_RESET2_PPI) == 8);
