// The HII package list protocol: the package list of a loaded image's resource section
// (UEFI 2.10, 34.8). The interface is the list itself.
#pragma once

#include "Uefi/HiiPackages.h"

inline constexpr EFI_GUID gEfiHiiPackageListProtocolGuid = {
    0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}};

using EFI_HII_PACKAGE_LIST_PROTOCOL = EFI_HII_PACKAGE_LIST_HEADER *;
