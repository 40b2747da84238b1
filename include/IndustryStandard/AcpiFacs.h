// The firmware ACPI control structure (ACPI 6.5, 5.2.10): the operating system's waking
// vectors for a resume from S3.
#pragma once

#include "Base.h"

inline constexpr UINT32 EFI_ACPI_FACS_SIGNATURE = 0x53434146;  // "FACS"
// Flags: the platform can wake the OS in 64-bit mode.
inline constexpr UINT32 EFI_ACPI_FACS_64BIT_WAKE_SUPPORTED_F = 0x2;
// OspmFlags: the OS asks to be woken in 64-bit mode.
inline constexpr UINT32 EFI_ACPI_OSPM_64BIT_WAKE_F = 0x1;

struct EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, FirmwareWakingVector) == 12);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Flags) == 20);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, OspmFlags) == 36);
