// Event groups of the boot services (UEFI 2.10, 7.1), signalled by the boot manager.
#pragma once

#include "Uefi/BaseType.h"

// Signalled just before a boot option is started.
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
