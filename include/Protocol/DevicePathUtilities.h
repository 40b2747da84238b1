// The device path utilities protocol: size, copy, append and split whole device paths
// (UEFI 2.10, 10.5).
#pragma once

#include "Protocol/DevicePath.h"

inline constexpr EFI_GUID gEfiDevicePathUtilitiesProtocolGuid = {
    0x0379BE4E, 0xD706, 0x437D, {0xB0, 0x37, 0xED, 0xB8, 0x2F, 0xB7, 0x72, 0xA4}};

// Every path these members return is new pool memory that the caller frees.
using EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE =
    UINTN(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
using EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
using EFI_DEVICE_PATH_UTILS_APPEND_PATH = EFI_DEVICE_PATH_PROTOCOL *(
    EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *Src1, CONST EFI_DEVICE_PATH_PROTOCOL *Src2);
using EFI_DEVICE_PATH_UTILS_APPEND_NODE =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
using EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// Returns a copy of the instance at *DevicePathInstance and moves it to the next instance
// (NULL after the last); *DevicePathInstanceSize gets the copy's size with its end node.
using EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE = EFI_DEVICE_PATH_PROTOCOL *(
    EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance, UINTN *DevicePathInstanceSize);
using EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE =
    BOOLEAN(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
using EFI_DEVICE_PATH_UTILS_CREATE_NODE = EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(UINT8 NodeType,
                                                                               UINT8 NodeSubType,
                                                                               UINT16 NodeLength);

struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE GetDevicePathSize;
  EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH DuplicateDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_PATH AppendDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_NODE AppendDeviceNode;
  EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE AppendDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE GetNextDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE IsDevicePathMultiInstance;
  EFI_DEVICE_PATH_UTILS_CREATE_NODE CreateDeviceNode;
};
static_assert(sizeof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL) == 64);
static_assert(offsetof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL, GetNextDevicePathInstance) == 40);
