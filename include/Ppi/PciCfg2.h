// The PCI configuration PPI reached through slot 20 of the PEI services table (PI 1.8,
// volume 1, 9.2).
#pragma once

#include "Pi/PeiServices.h"

// Describes a table that reads, writes or modifies one PCI configuration register per call. The
// width selects the size of the value behind the untyped buffer pointers.
inline constexpr EFI_GUID gEfiPciCfg2PpiGuid = {
    0x057A449A, 0x1FDC, 0x4C06, {0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92}};

// The element size is 1 << Width bytes, so Uint32, value 2, moves 4 bytes. Maximum is a bound, not
// a width.
enum EFI_PEI_PCI_CFG_PPI_WIDTH : UINT32 {
  EfiPeiPciCfgWidthUint8,
  EfiPeiPciCfgWidthUint16,
  EfiPeiPciCfgWidthUint32,
  EfiPeiPciCfgWidthUint64,
  EfiPeiPciCfgWidthMaximum
};

using EFI_PEI_PCI_CFG2_PPI_IO = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_PCI_CFG2_PPI *This,
                                                     EFI_PEI_PCI_CFG_PPI_WIDTH Width,
                                                     UINT64 Address, VOID *Buffer);
using EFI_PEI_PCI_CFG2_PPI_RW = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_PCI_CFG2_PPI *This,
                                                     EFI_PEI_PCI_CFG_PPI_WIDTH Width,
                                                     UINT64 Address, VOID *SetBits,
                                                     VOID *ClearBits);

struct EFI_PEI_PCI_CFG2_PPI {
  [[nodiscard]] EFI_PEI_PCI_CFG2_PPI_IO Read;
  [[nodiscard]] EFI_PEI_PCI_CFG2_PPI_IO Write;
  // SetBits and ClearBits point to values of the chosen width. Reading 0x03 with 0x04 to set and
  // 0x02 to clear writes back 0x05.
  [[nodiscard]] EFI_PEI_PCI_CFG2_PPI_RW Modify;
  // The calls take no segment, so a table serves this one only.
  UINT16 Segment;
};
static_assert(sizeof(EFI_PEI_PCI_CFG2_PPI) == 32);
static_assert(offsetof(EFI_PEI_PCI_CFG2_PPI, Segment) == 24);
