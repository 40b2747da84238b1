// The UEFI system table, the common table header and the configuration table (UEFI 2.10, 4).
#pragma once

#include "Uefi/BaseType.h"

// UEFI 2.10, 4.2: every service table starts with this header; CRC32 covers HeaderSize bytes
// computed with the CRC32 field set to 0.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8 && offsetof(EFI_TABLE_HEADER, CRC32) == 16);

inline constexpr UINT32 EFI_2_100_SYSTEM_TABLE_REVISION = (2u << 16) | 100u;
inline constexpr UINT32 EFI_SYSTEM_TABLE_REVISION = EFI_2_100_SYSTEM_TABLE_REVISION;
inline constexpr UINT32 EFI_SPECIFICATION_VERSION = EFI_SYSTEM_TABLE_REVISION;
inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE =
    SIGNATURE_64('I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T');

// The console protocols and the two service tables are reached through pointers only.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_BOOT_SERVICES;
struct EFI_RUNTIME_SERVICES;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 80);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);

// An image entry point and its unload routine (UEFI 2.10, 4.1 and 9.1).
using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle,
                                                   EFI_SYSTEM_TABLE *SystemTable);
using EFI_IMAGE_UNLOAD = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle);

// Whoever includes the system table can reach both service tables through it.
#include "Uefi/BootServices.h"
#include "Uefi/RuntimeServices.h"
