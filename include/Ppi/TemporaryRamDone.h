// Tells SEC that temporary RAM is no longer used (PI 1.8, volume 1, 6.8.4).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiTemporaryRamDonePpiGuid = {
    0xCEAB683C, 0xEC56, 0x4A2D, {0xA9, 0x06, 0x40, 0x53, 0xFA, 0x4E, 0x9C, 0x16}};

using EFI_PEI_TEMPORARY_RAM_DONE = EFI_STATUS(EFIAPI *)();

struct EFI_PEI_TEMPORARY_RAM_DONE_PPI {
  [[nodiscard]] EFI_PEI_TEMPORARY_RAM_DONE TemporaryRamDone;
};
static_assert(sizeof(EFI_PEI_TEMPORARY_RAM_DONE_PPI) == 8);
