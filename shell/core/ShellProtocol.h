// The shell protocol table and the members whose logic lives with it: running a command line,
// files by shell path and special name, roots, the page-break state, device and GUID names.
#pragma once

#include "Protocol/Shell.h"

// The table the shell installs; ExecutionBreak is set at start-up.
extern constinit EFI_SHELL_PROTOCOL ShellProtocolTable;

[[nodiscard]] EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                                CHAR16 **Environment, EFI_STATUS *StatusCode);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellOpenFileByName(const CHAR16 *FileName,
                                                       SHELL_FILE_HANDLE *FileHandle,
                                                       UINT64 OpenMode);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs,
                                                   SHELL_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellDeleteFileByName(const CHAR16 *FileName);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellClose(SHELL_FILE_HANDLE FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 SHELL_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle,
                                                         SHELL_FILE_HANDLE *FileHandle);

[[nodiscard]] EFI_STATUS ShellOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                                   UINT64 Attributes);
