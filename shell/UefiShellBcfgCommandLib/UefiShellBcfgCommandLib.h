// The bcfg command library: the command that shows and edits boot and driver options, and how
// it registers itself with the shell.
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/HiiPackages.h"
#include "Uefi/ShellStatus.h"
#include "Uefi/SystemTable.h"

inline constexpr EFI_GUID gShellBcfgHiiGuid = {
    0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};

// The package of the command's strings; NULL until it is registered.
extern EFI_HII_HANDLE gShellBcfgHiiHandle;

SHELL_STATUS EFIAPI CmdBcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI BcfgManFileName();

// Adds the string package for ImageHandle and registers "bcfg" with the profile; without a
// package EFI_DEVICE_ERROR and nothing is registered.
[[nodiscard]] EFI_STATUS RegisterBcfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                             const CHAR16 *ProfileName);

// The library's start and end in the shell image: registers the command once, and removes the
// package again.
[[nodiscard]] EFI_STATUS BcfgCommandLibConstructor(EFI_HANDLE ImageHandle,
                                                   EFI_SYSTEM_TABLE *SystemTable);
VOID BcfgCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The device path of a loaded driver image: its device's path with its file path appended, in
// new pool memory.
[[nodiscard]] EFI_STATUS GetDriverImageDevicePath(EFI_HANDLE TheHandle,
                                                  EFI_DEVICE_PATH_PROTOCOL **FilePath);
