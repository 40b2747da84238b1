// The vendor GUID of the shell's environment variables (and of "ShellOpt").
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gShellVariableGuid = {
    0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
