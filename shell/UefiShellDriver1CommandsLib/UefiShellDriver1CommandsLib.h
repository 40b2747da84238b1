// The driver1 command library: the driver-model commands. Its constructor publishes the
// library's string package and registers its commands; its destructor removes the package.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"

// The package list GUID of the driver1 string package.
inline constexpr EFI_GUID gShellDriver1HiiGuid = {
    0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};

// The library's string package, NULL until the constructor added it.
extern EFI_HII_HANDLE gShellDriver1HiiHandle;

[[nodiscard]] EFI_STATUS ShellDriver1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                                            EFI_SYSTEM_TABLE *SystemTable);
VOID ShellDriver1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

const CHAR16 *EFIAPI Driver1ManFileName();

SHELL_STATUS EFIAPI CmdConnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDevices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdOpeninfo(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDisconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdReconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdUnload(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDrvdiag(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDh(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDrivers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDevtree(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDrvcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
