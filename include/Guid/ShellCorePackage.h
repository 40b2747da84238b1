// The package-list GUID of the shell core's own strings.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gShellCorePackageGuid = {
    0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
