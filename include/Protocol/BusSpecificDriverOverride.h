// The drivers a bus wants tried first for a controller, and the UEFI version a driver was
// written for (UEFI 2.10, 11.3 and 11.6).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiBusSpecificDriverOverrideProtocolGuid = {
    0x3BC1B285, 0x8A15, 0x4A82, {0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65}};
inline constexpr EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid = {
    0x5C198761, 0x16A8, 0x4E69, {0x97, 0x2C, 0x89, 0xD6, 0x79, 0x54, 0xF8, 0x1D}};

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;

// *DriverImageHandle NULL asks for the first; EFI_NOT_FOUND after the last.
using EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER = EFI_STATUS(EFIAPI *)(
    EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE *DriverImageHandle);

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  [[nodiscard]] EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};

struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  UINT32 Length;
  UINT32 FirmwareVersion;
};
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8);
