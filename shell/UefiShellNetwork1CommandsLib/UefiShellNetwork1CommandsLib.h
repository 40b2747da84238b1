// The network1 command library: ping and ifconfig over the IPv4 (and IPv6) protocols of the
// network interfaces. Its constructor publishes the library's string package and registers its
// commands; its destructor removes the package.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"

// The package list GUID of the network1 string package.
inline constexpr EFI_GUID gShellNetwork1HiiGuid = {
    0xF3D301BB, 0xF4A5, 0x45A8, {0xB0, 0xB7, 0xFA, 0x99, 0x9C, 0x62, 0x37, 0xAE}};

// The library's string package, NULL until the constructor added it.
extern EFI_HII_HANDLE gShellNetwork1HiiHandle;

[[nodiscard]] EFI_STATUS ShellNetwork1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                                             EFI_SYSTEM_TABLE *SystemTable);
VOID ShellNetwork1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

const CHAR16 *EFIAPI Network1ManFileName();

SHELL_STATUS EFIAPI CmdPing(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdIfconfig(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
