// The PCI root bridges as mm and pci see them: every handle with the root bridge I/O protocol,
// and the ranges of one kind that a bridge's address-space descriptors give.
#pragma once

#include "Protocol/PciRootBridgeIo.h"

// All handles with the protocol in new pool memory (NULL and 0 when there is none). The
// buffer starts small and grows on EFI_BUFFER_TOO_SMALL; EFI_OUT_OF_RESOURCES when it cannot.
[[nodiscard]] EFI_STATUS PciRootBridgeHandles(EFI_HANDLE **Handles, UINTN *Count);

// The bridge's descriptors; *Descriptors NULL when its Configuration answers EFI_UNSUPPORTED
// (a bridge that says nothing of its ranges).
[[nodiscard]] EFI_STATUS PciRootBridgeDescriptors(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge, const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR **Descriptors);

// Whether one descriptor of the resource type holds Value (minimum <= Value <= maximum, with
// only the low 16 bits of bus ranges when Bus16 is set). The walk stops at the end tag.
BOOLEAN PciDescriptorsHold(const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptors, UINT8 Type,
                           UINT64 Value, BOOLEAN Bus16);

// The next descriptor of the type after *Cursor (NULL starts at Descriptors); FALSE at the
// end tag.
BOOLEAN PciNextDescriptor(const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptors, UINT8 Type,
                          const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR **Cursor);
