// The vendor GUID of the shell's aliases, each a variable named by the alias in lower case.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gShellAliasGuid = {
    0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};
