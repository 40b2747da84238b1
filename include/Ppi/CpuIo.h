// The CPU I/O PPI reached through slot 19 of the PEI services table (PI 1.8, volume 1, 9.1).
#pragma once

#include "Pi/PeiServices.h"

// Describes the table of function pointers through which PEI code reaches memory and port I/O. A
// caller passes the services table and the PPI back on every call, then either moves Count
// elements through Mem or Io, or one value through a sized accessor. Caller and producer share
// only the binary layout, so the asserts at the end pin it.
inline constexpr EFI_GUID gEfiPeiCpuIoPpiInstalledGuid = {
    0xE6AF1F7B, 0xFC3F, 0x46DA, {0xA8, 0x28, 0xA3, 0xB4, 0x57, 0xA4, 0x42, 0x82}};

// The low two bits give the element size: FifoUint32 is 6, and 1 << (6 & 3) is 4 bytes. Fifo
// widths hold the address still while the buffer advances; Fill widths advance the address and
// repeat one buffer element.
enum EFI_PEI_CPU_IO_PPI_WIDTH : UINT32 {
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  EfiPeiCpuIoWidthMaximum
};

using EFI_PEI_CPU_IO_PPI_IO_MEM = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       CONST EFI_PEI_CPU_IO_PPI *This,
                                                       EFI_PEI_CPU_IO_PPI_WIDTH Width,
                                                       UINT64 Address, UINTN Count, VOID *Buffer);

struct EFI_PEI_CPU_IO_PPI_ACCESS {
  [[nodiscard]] EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  [[nodiscard]] EFI_PEI_CPU_IO_PPI_IO_MEM Write;
};

template <class T>
using EFI_PEI_CPU_IO_PPI_READ = T(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                            CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
template <class T>
using EFI_PEI_CPU_IO_PPI_WRITE = VOID(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address,
                                                T Data);

struct EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  // The sized accessors return no status, so unlike Mem and Io they cannot report a failure.
  EFI_PEI_CPU_IO_PPI_READ<UINT8> IoRead8;
  EFI_PEI_CPU_IO_PPI_READ<UINT16> IoRead16;
  EFI_PEI_CPU_IO_PPI_READ<UINT32> IoRead32;
  EFI_PEI_CPU_IO_PPI_READ<UINT64> IoRead64;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT8> IoWrite8;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT16> IoWrite16;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT32> IoWrite32;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT64> IoWrite64;
  EFI_PEI_CPU_IO_PPI_READ<UINT8> MemRead8;
  EFI_PEI_CPU_IO_PPI_READ<UINT16> MemRead16;
  EFI_PEI_CPU_IO_PPI_READ<UINT32> MemRead32;
  EFI_PEI_CPU_IO_PPI_READ<UINT64> MemRead64;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT8> MemWrite8;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT16> MemWrite16;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT32> MemWrite32;
  EFI_PEI_CPU_IO_PPI_WRITE<UINT64> MemWrite64;
};
static_assert(sizeof(EFI_PEI_CPU_IO_PPI) == 20 * 8);
static_assert(offsetof(EFI_PEI_CPU_IO_PPI, IoRead8) == 32);
// Four pointers in Mem and Io make 32 bytes, and eight port accessors add 64.
static_assert(offsetof(EFI_PEI_CPU_IO_PPI, MemRead8) == 96);
