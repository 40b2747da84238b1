// The device-path-to-text protocol: device nodes and paths as text (UEFI 2.10, 10.6).
#pragma once

#include "Protocol/DevicePath.h"

inline constexpr EFI_GUID gEfiDevicePathToTextProtocolGuid = {
    0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}};

// DisplayOnly asks for the shorter display form; AllowShortcuts for the shortcut forms such as
// PciRoot(0) and HD(...). The text is new pool memory that the caller frees.
using EFI_DEVICE_PATH_TO_TEXT_NODE = CHAR16 *(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                                        BOOLEAN DisplayOnly,
                                                        BOOLEAN AllowShortcuts);
using EFI_DEVICE_PATH_TO_TEXT_PATH = CHAR16 *(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        BOOLEAN DisplayOnly,
                                                        BOOLEAN AllowShortcuts);

struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_TO_TEXT_NODE ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
};
static_assert(sizeof(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 16);
