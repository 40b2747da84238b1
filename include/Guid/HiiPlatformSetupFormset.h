// The form-set classes of the drivers' pages (UEFI 2.10, 33.2.4): the device manager lists every
// form set that carries the platform-setup class; a driver's form set of the driver-health class
// is where a configuration its health report asks for is made.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiHiiPlatformSetupFormsetGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
inline constexpr EFI_GUID gEfiHiiDriverHealthFormsetGuid = {
    0xF22FC20C, 0x8CF4, 0x45EB, {0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3}};
