// The platform's reset in PEI (PI 1.8, volume 1, 6.9.1).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiResetPpiGuid = {
    0xEF398D58, 0x9DFD, 0x4103, {0xBF, 0x94, 0x78, 0xC6, 0xF4, 0xFE, 0x71, 0x2F}};

struct EFI_PEI_RESET_PPI {
  [[nodiscard]] EFI_PEI_RESET_SYSTEM ResetSystem;
};
static_assert(sizeof(EFI_PEI_RESET_PPI) == 8);
