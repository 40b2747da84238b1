// Token information in PEI: the same members as the DXE information protocols.
#pragma once

#include "Protocol/PcdInfo.h"

inline constexpr EFI_GUID gGetPcdInfoServicePpiGuid = {
    0x4D8B155B, 0xC059, 0x4C8F, {0x89, 0x26, 0x06, 0xFD, 0x43, 0x31, 0xDB, 0x8A}};
inline constexpr EFI_GUID gEfiGetPcdInfoPpiGuid = {
    0xA60C6B59, 0xE459, 0x425D, {0x9C, 0x69, 0x0B, 0xCC, 0x9C, 0xB2, 0x7D, 0x81}};

using GET_PCD_INFO_SERVICE_PPI = GET_PCD_INFO_SERVICE_PROTOCOL;
using EFI_GET_PCD_INFO_PPI = EFI_GET_PCD_INFO_PROTOCOL;
