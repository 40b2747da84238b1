// The PI configuration-database PPI: the same 18 members as the PI protocol.
#pragma once

#include "Protocol/PiPcd.h"

inline constexpr EFI_GUID gEfiPeiPcdPpiGuid = {
    0x01F34D25, 0x4DE2, 0x23AD, {0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1}};

using EFI_PEI_PCD_PPI = EFI_PCD_PROTOCOL;
