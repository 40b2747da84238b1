// The driver family override protocol: a driver's precedence among drivers of one family
// (UEFI 2.10, 10.7).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiDriverFamilyOverrideProtocolGuid = {
    0xB1EE129E, 0xDA36, 0x4181, {0x91, 0xF8, 0x04, 0xA4, 0x92, 0x37, 0x66, 0xA7}};

struct EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL;

using EFI_DRIVER_FAMILY_OVERRIDE_GET_VERSION =
    UINT32(EFIAPI *)(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL *This);

struct EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL {
  EFI_DRIVER_FAMILY_OVERRIDE_GET_VERSION GetVersion;
};
static_assert(sizeof(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL) == 8);
