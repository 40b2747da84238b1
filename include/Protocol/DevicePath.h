// The generic device path node and the end nodes that close a path or one of its instances
// (UEFI 2.10, 10.2 and 10.3.1).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Length counts the whole node, these four bytes included, and is stored little-endian at any
// alignment, hence the byte array.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);
static_assert(offsetof(EFI_DEVICE_PATH_PROTOCOL, SubType) == 1);
static_assert(offsetof(EFI_DEVICE_PATH_PROTOCOL, Length) == 2);

inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
inline constexpr UINT16 END_DEVICE_PATH_LENGTH = sizeof(EFI_DEVICE_PATH_PROTOCOL);
