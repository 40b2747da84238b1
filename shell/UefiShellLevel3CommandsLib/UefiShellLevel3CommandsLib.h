// The level-3 command library: console, file-text, alias and help commands. Its constructor
// publishes the library's string package and registers its commands; its destructor removes the
// package.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"

// The package list GUID of the level-3 string package.
inline constexpr EFI_GUID gShellLevel3HiiGuid = {
    0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

// The library's string package, NULL until the constructor added it.
extern EFI_HII_HANDLE gShellLevel3HiiHandle;

[[nodiscard]] EFI_STATUS ShellLevel3CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                                           EFI_SYSTEM_TABLE *SystemTable);
VOID ShellLevel3CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

const CHAR16 *EFIAPI Level3ManFileName();

SHELL_STATUS EFIAPI CmdType(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdTouch(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdVer(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdAlias(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdCls(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdEcho(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdPause(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdGetmtc(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdHelp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
