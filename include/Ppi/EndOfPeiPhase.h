// Installed when the PEI phase ends, just before the DXE loader runs (PI 1.8, volume 1, 6.3.9).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiEndOfPeiSignalPpiGuid = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
