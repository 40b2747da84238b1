// The debug1 command library as the shell sees it: its string package with the messages and
// help pages of its commands, its man-file name, and its place among the command libraries.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/SystemTable.h"

inline constexpr EFI_GUID gShellDebug1HiiGuid = {
    0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

// The library's string package, NULL until the constructor added it.
extern EFI_HII_HANDLE gShellDebug1HiiHandle;

[[nodiscard]] EFI_STATUS ShellDebug1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                                           EFI_SYSTEM_TABLE *SystemTable);
VOID ShellDebug1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

const CHAR16 *EFIAPI Debug1ManFileName();
