// The shell protocol members that translate between map names, shell paths and device paths,
// and that read and change the current directories.
#pragma once

#include "Protocol/Shell.h"

[[nodiscard]] EFI_STATUS EFIAPI EfiShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const CHAR16 *Mapping);
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(const CHAR16 *Mapping);
const CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(const CHAR16 *Path);
CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
const CHAR16 *EFIAPI EfiShellGetCurDir(const CHAR16 *FileSystemMapping);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir);
