// Names of memory-allocation HOBs with a meaning of their own (PI 1.8, volume 3, 5.4).
#pragma once

#include "Base.h"

inline constexpr EFI_GUID gEfiHobMemoryAllocStackGuid = {
    0x4ED4BF27, 0x4092, 0x42E9, {0x80, 0x7D, 0x52, 0x7B, 0x1D, 0x00, 0xC9, 0xBD}};
