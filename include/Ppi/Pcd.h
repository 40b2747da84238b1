// The PEI configuration-database service: the same 31 members, in the same order, as the DXE
// service protocol.
#pragma once

#include "Protocol/Pcd.h"

inline constexpr EFI_GUID gPcdPpiGuid = {
    0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

using PCD_PPI = PCD_SERVICE_PROTOCOL;
