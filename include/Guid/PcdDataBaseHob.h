// The name of the GUID extension HOB that carries the configuration database from PEI to DXE.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gPcdDataBaseHobGuid = {
    0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};
