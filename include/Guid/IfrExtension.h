// The GUID of the IFR extension opcodes that the setup pages use: extension opcode 0 is a label
// (a 16-bit number), between two of which a page is updated at run time.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gIfrExtensionGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
