// The disk I/O protocol: byte-addressed access to the media below a block I/O protocol
// (UEFI 2.10, 13.7).
#pragma once

#include "Uefi/BaseType.h"

// Gives reads and writes at any byte offset and length, where block I/O takes whole blocks: with
// 512-byte blocks, a caller may ask for 2 bytes at offset 510. MediaId ties a request to the
// medium the caller last saw, so a swapped disk is noticed.
inline constexpr EFI_GUID gEfiDiskIoProtocolGuid = {
    0xCE345171, 0xBA0B, 0x11D2, {0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline constexpr UINT64 EFI_DISK_IO_PROTOCOL_REVISION = 0x00010000;

struct EFI_DISK_IO_PROTOCOL;

using EFI_DISK_READ = EFI_STATUS(EFIAPI *)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId,
                                           UINT64 Offset, UINTN BufferSize, VOID *Buffer);
using EFI_DISK_WRITE = EFI_STATUS(EFIAPI *)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId,
                                            UINT64 Offset, UINTN BufferSize, VOID *Buffer);

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  [[nodiscard]] EFI_DISK_READ ReadDisk;
  [[nodiscard]] EFI_DISK_WRITE WriteDisk;
};
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 24 &&
              offsetof(EFI_DISK_IO_PROTOCOL, WriteDisk) == 16);
