// The PCI I/O protocol of one PCI function; the dump reads its configuration header, location
// and option ROM (UEFI 2.10, 14.4).
#pragma once

#include "Uefi/BaseType.h"

// Lays out the function table that firmware installs for one PCI function and that callers look up
// by this GUID. Configuration space is reached through the Pci pair, the function's address
// through GetLocation, and its option ROM through RomSize and RomImage. Services without a typed
// signature stay as VOID pointers, since each slot must still be there to keep later members at
// their offsets.
inline constexpr EFI_GUID gEfiPciIoProtocolGuid = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

// The value is the base-2 logarithm of the access size, and Count is in accesses, not bytes:
// EfiPciIoWidthUint32 (2) with Count 16 moves 16 * 4 = 64 bytes.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
};

struct EFI_PCI_IO_PROTOCOL;

using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS(EFIAPI *)(EFI_PCI_IO_PROTOCOL *This,
                                                        EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                        UINT32 Offset, UINTN Count, VOID *Buffer);
using EFI_PCI_IO_PROTOCOL_GET_LOCATION = EFI_STATUS(EFIAPI *)(EFI_PCI_IO_PROTOCOL *This,
                                                              UINTN *SegmentNumber,
                                                              UINTN *BusNumber, UINTN *DeviceNumber,
                                                              UINTN *FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  [[nodiscard]] EFI_PCI_IO_PROTOCOL_CONFIG Read;
  [[nodiscard]] EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  VOID *Read;
  VOID *Write;
};

struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  [[nodiscard]] EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
// Two poll pointers and the Mem and Io pairs come first: 6 * 8 = 48.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144 && sizeof(EFI_PCI_IO_PROTOCOL) == 160);
