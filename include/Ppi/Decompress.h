// Opens compression sections (PI 1.8, volume 1, 6.3.2).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiDecompressPpiGuid = {
    0x1A36E4E7, 0xFAB6, 0x476A, {0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7}};

struct EFI_PEI_DECOMPRESS_PPI;

// The output buffer is the PPI's, taken from PEI memory.
using EFI_PEI_DECOMPRESS_DECOMPRESS = EFI_STATUS(EFIAPI *)(
    CONST EFI_PEI_DECOMPRESS_PPI *This, CONST EFI_COMPRESSION_SECTION *InputSection,
    VOID **OutputBuffer, UINTN *OutputSize);

struct EFI_PEI_DECOMPRESS_PPI {
  [[nodiscard]] EFI_PEI_DECOMPRESS_DECOMPRESS Decompress;
};
static_assert(sizeof(EFI_PEI_DECOMPRESS_PPI) == 8);
