// The S3 resume PPI: the DXE loader's way back into the sleeping system on an S3 boot (PI 1.8,
// volume 5, 8.6).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiS3Resume2PpiGuid = {
    0x6D582DBC, 0xDB85, 0x4514, {0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47}};

struct EFI_PEI_S3_RESUME2_PPI;

// Restores the saved configuration and wakes the operating system; returns only on failure.
using EFI_PEI_S3_RESUME_RESTORE_CONFIG2 = EFI_STATUS(EFIAPI *)(EFI_PEI_S3_RESUME2_PPI *This);

struct EFI_PEI_S3_RESUME2_PPI {
  [[nodiscard]] EFI_PEI_S3_RESUME_RESTORE_CONFIG2 S3RestoreConfig2;
};
static_assert(sizeof(EFI_PEI_S3_RESUME2_PPI) == 8);
