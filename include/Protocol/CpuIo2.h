// The CPU I/O 2 protocol: memory and I/O port cycles of the processor (PI 1.8, volume 5, 13.3).
#pragma once

#include "Uefi/BaseType.h"

// Declares the table through which code performs processor cycles on memory and I/O ports. Mem and
// Io share one access type, so the member chosen picks the address space and Width the size of
// each of Count transfers.
inline constexpr EFI_GUID gEfiCpuIo2ProtocolGuid = {
    0xAD61F191, 0xAE5F, 0x4C0E, {0xB9, 0xFA, 0xE8, 0x69, 0xD2, 0x88, 0xC6, 0x4F}};

// For these four widths the value is the base-2 logarithm of the byte count: EfiCpuIoWidthUint32 =
// 2 gives 1 << 2 = 4 bytes.
enum EFI_CPU_IO_PROTOCOL_WIDTH : UINT32 {
  EfiCpuIoWidthUint8 = 0,
  EfiCpuIoWidthUint16 = 1,
  EfiCpuIoWidthUint32 = 2,
  EfiCpuIoWidthUint64 = 3,
  EfiCpuIoWidthMaximum = 12,
};
static_assert(sizeof(EFI_CPU_IO_PROTOCOL_WIDTH) == 4);

struct EFI_CPU_IO2_PROTOCOL;

using EFI_CPU_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI *)(EFI_CPU_IO2_PROTOCOL *This,
                                                        EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                                        UINT64 Address, UINTN Count, VOID *Buffer);

struct EFI_CPU_IO_PROTOCOL_ACCESS {
  [[nodiscard]] EFI_CPU_IO_PROTOCOL_IO_MEM Read;
  [[nodiscard]] EFI_CPU_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_CPU_IO2_PROTOCOL {
  EFI_CPU_IO_PROTOCOL_ACCESS Mem;
  EFI_CPU_IO_PROTOCOL_ACCESS Io;
};
static_assert(sizeof(EFI_CPU_IO2_PROTOCOL) == 32);
static_assert(offsetof(EFI_CPU_IO2_PROTOCOL, Io) == 16);
