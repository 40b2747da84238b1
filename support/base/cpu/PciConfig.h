// PCI configuration space through the legacy mechanism: the address at port 0xCF8, the data
// window at 0xCFC-0xCFF.
#pragma once

#include "Base.h"

// Bus in bits 20-27, Device in 15-19, Function in 12-14, Register in 0-11.
constexpr UINTN PCI_LIB_ADDRESS(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return (Bus << 20) | (Device << 15) | (Function << 12) | Register;
}

// The legacy mechanism reaches registers 0 to 255 only, each at its natural alignment. Any
// other address would land on a different register, so it is refused: reads give all ones and
// writes are dropped.
constexpr BOOLEAN IsLegacyPciAddress(UINTN Address, UINTN Size) {
  return (Address & (0xFFFFFFFFF0000F00ULL | (Size - 1))) == 0 ? TRUE : FALSE;
}

UINT8 PciConfigRead8(UINTN Address);
// Reads the byte, ORs OrData in and writes it back in one window; the value written.
UINT8 PciConfigOr8(UINTN Address, UINT8 OrData);
UINT16 PciConfigRead16(UINTN Address);
UINT32 PciConfigWrite32(UINTN Address, UINT32 Value);
// Reads the register, ANDs AndData and ORs OrData in, writes it back in one window; the value
// written.
UINT32 PciConfigAndThenOr32(UINTN Address, UINT32 AndData, UINT32 OrData);
