// The DXE-loader stand-in PEIM of the QEMU boot.
#pragma once

#include "Pi/PeiServices.h"

// What isa-debug-exit is written when the DXE loader is reached; QEMU exits with 2 * it + 1.
inline constexpr UINT8 QEMU_EXIT_DXE_LOADER = 1;

IMAGE_ENTRY EFI_STATUS EFIAPI DxeLoaderStandInEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                    CONST EFI_PEI_SERVICES **PeiServices);
