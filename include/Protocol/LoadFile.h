// The load file protocol of a device that hands out a boot image itself, such as a network boot
// device (UEFI 2.10, 13.1).
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiLoadFileProtocolGuid = {
    0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOAD_FILE_PROTOCOL;

// With Buffer NULL (or *BufferSize too small) the size needed comes back in *BufferSize with
// EFI_BUFFER_TOO_SMALL; EFI_WARN_FILE_SYSTEM says the buffer holds a file system image.
using EFI_LOAD_FILE = EFI_STATUS(EFIAPI *)(EFI_LOAD_FILE_PROTOCOL *This,
                                           EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                           UINTN *BufferSize, VOID *Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  [[nodiscard]] EFI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);
