// The ACPI system description table protocol (PI 1.8, volume 5, 9.1): the installed tables by
// index, and the AML name space operations around them.
#pragma once

#include "IndustryStandard/Acpi.h"
#include "Uefi/BaseType.h"

// Gives clients a typed view of the firmware's ACPI tables and of the AML objects inside them.
// GetAcpiTable walks the tables by index and returns a TableKey. OpenSdt turns that key into a
// handle, while Open makes one from a buffer of AML. GetChild and FindPath lead from one handle to
// another, GetOption and SetOption read and write its parts by index, and Close ends its use. The
// constants and function types here are only declarations; a driver supplies the table of
// pointers.
inline constexpr EFI_GUID gEfiAcpiSdtProtocolGuid = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

using EFI_ACPI_SDT_HEADER = EFI_ACPI_DESCRIPTION_HEADER;
using EFI_ACPI_TABLE_VERSION = UINT32;
using EFI_ACPI_HANDLE = VOID *;
using EFI_ACPI_DATA_TYPE = UINT32;

// A version is one bit of a mask, here 1 << 2 = 4, so test it with & and not with an ordered
// comparison.
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;

// Index counts from 0 over every installed table; EFI_NOT_FOUND past the last one.
using EFI_ACPI_GET_ACPI_TABLE2 = EFI_STATUS(EFIAPI *)(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                                      EFI_ACPI_TABLE_VERSION *Version,
                                                      UINTN *TableKey);
using EFI_ACPI_NOTIFICATION_FN = EFI_STATUS(EFIAPI *)(EFI_ACPI_SDT_HEADER *Table,
                                                      EFI_ACPI_TABLE_VERSION Version,
                                                      UINTN TableKey);
using EFI_ACPI_REGISTER_NOTIFY = EFI_STATUS(EFIAPI *)(BOOLEAN Register,
                                                      EFI_ACPI_NOTIFICATION_FN Notification);
using EFI_ACPI_OPEN = EFI_STATUS(EFIAPI *)(VOID *Buffer, EFI_ACPI_HANDLE *Handle);
using EFI_ACPI_OPEN_SDT = EFI_STATUS(EFIAPI *)(UINTN TableKey, EFI_ACPI_HANDLE *Handle);
using EFI_ACPI_CLOSE = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE Handle);
using EFI_ACPI_GET_CHILD = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE ParentHandle,
                                                EFI_ACPI_HANDLE *Handle);
using EFI_ACPI_GET_OPTION = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE Handle, UINTN Index,
                                                 EFI_ACPI_DATA_TYPE *DataType, CONST VOID **Data,
                                                 UINTN *DataSize);
using EFI_ACPI_SET_OPTION = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE Handle, UINTN Index,
                                                 CONST VOID *Data, UINTN DataSize);
using EFI_ACPI_FIND_PATH = EFI_STATUS(EFIAPI *)(EFI_ACPI_HANDLE HandleIn, VOID *AcpiPath,
                                                EFI_ACPI_HANDLE *HandleOut);

// The members are called by offset, so their order and types are a binary contract with the driver
// that fills the table.
struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  [[nodiscard]] EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  // Register selects the direction: TRUE adds Notification and FALSE removes it, so removal needs
  // the same function pointer.
  [[nodiscard]] EFI_ACPI_REGISTER_NOTIFY RegisterNotify;
  [[nodiscard]] EFI_ACPI_OPEN Open;
  [[nodiscard]] EFI_ACPI_OPEN_SDT OpenSdt;
  [[nodiscard]] EFI_ACPI_CLOSE Close;
  [[nodiscard]] EFI_ACPI_GET_CHILD GetChild;
  [[nodiscard]] EFI_ACPI_GET_OPTION GetOption;
  [[nodiscard]] EFI_ACPI_SET_OPTION SetOption;
  [[nodiscard]] EFI_ACPI_FIND_PATH FindPath;
};
// The 4-byte version, 4 bytes of padding and nine 8-byte pointers make 80.
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80);
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8 &&
              offsetof(EFI_ACPI_SDT_PROTOCOL, FindPath) == 72);
