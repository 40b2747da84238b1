// The device-path-from-text protocol: text back to device nodes and paths (UEFI 2.10, 10.6).
#pragma once

#include "Protocol/DevicePath.h"

inline constexpr EFI_GUID gEfiDevicePathFromTextProtocolGuid = {
    0x05C99A21, 0xC70F, 0x4AD2, {0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E}};

// The result is new pool memory that the caller frees, or NULL for text that names no node.
using EFI_DEVICE_PATH_FROM_TEXT_NODE =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(CONST CHAR16 *TextDeviceNode);
using EFI_DEVICE_PATH_FROM_TEXT_PATH =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(CONST CHAR16 *TextDevicePath);

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_FROM_TEXT_NODE ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
};
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 16);
