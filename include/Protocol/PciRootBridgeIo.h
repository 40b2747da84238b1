// The PCI root bridge I/O protocol: memory, I/O and configuration cycles below one root bridge,
// its segment, attributes and resource descriptors (UEFI 2.10, 14.2).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8 = 0,
  EfiPciWidthUint16 = 1,
  EfiPciWidthUint32 = 2,
  EfiPciWidthUint64 = 3,
  EfiPciWidthFifoUint8 = 4,
  EfiPciWidthFillUint8 = 8,
  EfiPciWidthMaximum = 12,
};
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH) == 4);

// A configuration address: bus 31:24, device 23:16, function 15:8, register 7:0; a register
// past 0xFF in bits 63:32 instead (EFI_PCI_ADDRESS).
inline constexpr UINT64 EfiPciAddress(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register) {
  return (Bus << 24) | (Device << 16) | (Function << 8) |
         (Register > 0xFF ? Register << 32 : Register);
}

using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
    UINT64 Address, UINTN Count, VOID *Buffer);

using EFI_PCI_ROOT_BRIDGE_IO_GET_ATTRIBUTES = EFI_STATUS(EFIAPI *)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports, UINT64 *Attributes);
// *Resources: ACPI address-space descriptors closed by an end tag, owned by the protocol.
using EFI_PCI_ROOT_BRIDGE_IO_CONFIGURATION =
    EFI_STATUS(EFIAPI *)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_ACCESS {
  [[nodiscard]] EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  [[nodiscard]] EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  [[nodiscard]] EFI_PCI_ROOT_BRIDGE_IO_GET_ATTRIBUTES GetAttributes;
  VOID *SetAttributes;
  [[nodiscard]] EFI_PCI_ROOT_BRIDGE_IO_CONFIGURATION Configuration;
  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, GetAttributes) == 120);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);

// The QWORD address-space descriptor of ACPI 6.5, 6.4.3.5.1.
inline constexpr UINT8 ACPI_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 1;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 2;
inline constexpr UINT8 ACPI_END_TAG_DESCRIPTOR = 0x79;

#pragma pack(push, 1)
struct EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;
  UINT16 Len;
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);
