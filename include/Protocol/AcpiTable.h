// The ACPI table protocol (UEFI 2.10, 20.2): installs and removes ACPI tables by key.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiAcpiTableProtocolGuid = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

struct EFI_ACPI_TABLE_PROTOCOL;

// The table is copied; TableKey names the copy for UninstallAcpiTable.
using EFI_ACPI_TABLE_INSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI *)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                               VOID *AcpiTableBuffer,
                                                               UINTN AcpiTableBufferSize,
                                                               UINTN *TableKey);
using EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI *)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                                 UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  [[nodiscard]] EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  [[nodiscard]] EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16);
