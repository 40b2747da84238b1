// The explanation of a PCI Express function: its capability structure register by register
// and its extended capabilities, all or one kind.
#pragma once

#include "Uefi/ShellStatus.h"

inline constexpr UINTN PCI_CONFIG_SIZE = 0x100;
inline constexpr UINTN PCI_EXTENDED_SIZE = 0xF00;  // offsets 0x100 to 0xFFF
inline constexpr UINT16 PCI_EXTENDED_ALL = 0xFFFF;

// Config: the 256 bytes of configuration space; CapabilityOffset: where the PCI Express
// capability starts in it; Extended: the bytes at 0x100-0xFFF; Filter: the extended-capability
// id to explain, PCI_EXTENDED_ALL for every one. A break ends it early.
VOID ExplainPciExpress(const UINT8 *Config, UINT8 CapabilityOffset, const UINT8 *Extended,
                       UINT16 Filter);
