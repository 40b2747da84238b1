// Turns a PEIM file into a callable image (PI 1.8, volume 1, 6.5).
#pragma once

#include "Pi/PeiServices.h"

// Describes the service that takes a file handle and gives back, through output pointers, where
// the image was placed, its size, its entry point and its authentication state. The caller needs
// the returned entry point to start the image.
inline constexpr EFI_GUID gEfiPeiLoadFilePpiGuid = {
    0xB9E0ABFE, 0x5979, 0x4914, {0x97, 0x7F, 0x6D, 0xEE, 0x78, 0xC2, 0x78, 0xA6}};

struct EFI_PEI_LOAD_FILE_PPI;

using EFI_PEI_LOAD_FILE = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_LOAD_FILE_PPI *This,
                                               EFI_PEI_FILE_HANDLE FileHandle,
                                               EFI_PHYSICAL_ADDRESS *ImageAddress,
                                               UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                                               UINT32 *AuthenticationState);

struct EFI_PEI_LOAD_FILE_PPI {
  [[nodiscard]] EFI_PEI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_PEI_LOAD_FILE_PPI) == 8);
