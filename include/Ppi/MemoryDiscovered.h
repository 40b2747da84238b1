// Installed, without an interface, once permanent memory is in use (PI 1.8, volume 1, 6.7).
#pragma once

#include "Base.h"

inline constexpr EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};
