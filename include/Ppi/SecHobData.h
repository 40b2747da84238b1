// HOBs that SEC built before the foundation ran (PI 1.8, volume 1, 6.8.6).
#pragma once

#include "Pi/PeiServices.h"

// Describes a single call through which the foundation fetches a HOB list. The list is returned by
// pointer, so the caller supplies no buffer for it.
inline constexpr EFI_GUID gEfiSecHobDataPpiGuid = {
    0x3EBDAF20, 0x6667, 0x40D8, {0xB4, 0xEE, 0xF5, 0x99, 0x9A, 0xC1, 0xB7, 0x1F}};

struct EFI_SEC_HOB_DATA_PPI;

using EFI_SEC_HOB_DATA_GET = EFI_STATUS(EFIAPI *)(CONST EFI_SEC_HOB_DATA_PPI *This,
                                                  EFI_HOB_GENERIC_HEADER **HobList);

struct EFI_SEC_HOB_DATA_PPI {
  [[nodiscard]] EFI_SEC_HOB_DATA_GET GetHobs;
};
static_assert(sizeof(EFI_SEC_HOB_DATA_PPI) == 8);
