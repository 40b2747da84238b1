// The level-2 command library: file, mapping, variable and clock commands. Its constructor
// publishes the library's string package and registers its commands and aliases; its destructor
// removes the package.
#pragma once

#include "Protocol/Shell.h"
#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"

// The package list GUID of the level-2 string package.
inline constexpr EFI_GUID gShellLevel2HiiGuid = {
    0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// The library's string package, NULL until the constructor added it.
extern EFI_HII_HANDLE gShellLevel2HiiHandle;

[[nodiscard]] EFI_STATUS ShellLevel2CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                                           EFI_SYSTEM_TABLE *SystemTable);
VOID ShellLevel2CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

const CHAR16 *EFIAPI Level2ManFileName();

SHELL_STATUS EFIAPI CmdAttrib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdCd(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdCp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdMkdir(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdRm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Deletes the open entry and, for a directory, everything below it (asking first unless Quiet).
SHELL_STATUS DeleteFileTree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet);
SHELL_STATUS EFIAPI CmdMv(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdLs(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdParse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdMap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdLoad(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Loads and starts the driver in the file, then connects every controller when asked.
[[nodiscard]] EFI_STATUS LoadOneDriver(const CHAR16 *FileName, BOOLEAN Connect);
SHELL_STATUS EFIAPI CmdReset(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdSet(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdVol(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdDate(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdTime(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdTimezone(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
