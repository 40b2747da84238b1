// The level-1 command library: the script-flow commands for, endfor, if, else, endif, goto,
// exit, shift and stall. Its constructor publishes the library's string package and registers
// its commands; its destructor removes the package.
#pragma once

#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"

// The package list GUID of the level-1 string package.
inline constexpr EFI_GUID gShellLevel1HiiGuid = {
    0xDEC5DAA4, 0x6781, 0x4820, {0x9C, 0x63, 0xA7, 0xB0, 0xE4, 0xF1, 0xDB, 0x31}};

// The library's string package, NULL until the constructor added it.
extern EFI_HII_HANDLE gShellLevel1HiiHandle;

[[nodiscard]] EFI_STATUS ShellLevel1CommandsLibConstructor(EFI_HANDLE ImageHandle,
                                                           EFI_SYSTEM_TABLE *SystemTable);
VOID ShellLevel1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

const CHAR16 *EFIAPI Level1ManFileName();

SHELL_STATUS EFIAPI CmdStall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdFor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdGoto(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdIf(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdShift(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdElse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdEndif(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CmdEndfor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
