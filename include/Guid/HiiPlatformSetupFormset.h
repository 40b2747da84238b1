// The form-set class of the drivers' setup pages (UEFI 2.10, 33.2.4): the device manager lists
// every form set that carries it.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiHiiPlatformSetupFormsetGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
