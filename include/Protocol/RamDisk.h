// The RAM disk protocol (UEFI 2.10, 13.20): turns a range of memory into a disk and back.
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiRamDiskProtocolGuid = {
    0xAB38A0DF, 0x6873, 0x44A9, {0x87, 0xE6, 0xD4, 0xEB, 0x56, 0x14, 0x84, 0x49}};

// On success *DevicePath is the disk's own path, owned by the disk: never freed by the caller.
using EFI_RAM_DISK_REGISTER_RAMDISK = EFI_STATUS(EFIAPI *)(
    UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
    EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
using EFI_RAM_DISK_UNREGISTER_RAMDISK = EFI_STATUS(EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

struct EFI_RAM_DISK_PROTOCOL {
  [[nodiscard]] EFI_RAM_DISK_REGISTER_RAMDISK Register;
  [[nodiscard]] EFI_RAM_DISK_UNREGISTER_RAMDISK Unregister;
};
static_assert(sizeof(EFI_RAM_DISK_PROTOCOL) == 16);
