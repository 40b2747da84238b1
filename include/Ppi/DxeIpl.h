// The DXE loader the foundation hands the HOB list to at the end of PEI (PI 1.8, volume 1, 6.6).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiDxeIplPpiGuid = {
    0x0AE8CE5D, 0xE448, 0x4437, {0xA8, 0xD7, 0xEB, 0xF5, 0xF1, 0x94, 0xF7, 0x31}};

struct EFI_DXE_IPL_PPI;

// Does not return.
using EFI_DXE_IPL_ENTRY = EFI_STATUS(EFIAPI *)(CONST EFI_DXE_IPL_PPI *This,
                                               EFI_PEI_SERVICES **PeiServices, VOID *HobList);

struct EFI_DXE_IPL_PPI {
  [[nodiscard]] EFI_DXE_IPL_ENTRY Entry;
};
static_assert(sizeof(EFI_DXE_IPL_PPI) == 8);
