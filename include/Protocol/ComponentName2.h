// The component name 2 protocol: driver and controller names by RFC 4646 language code
// (UEFI 2.10, 11.5).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiComponentName2ProtocolGuid = {
    0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};

struct EFI_COMPONENT_NAME2_PROTOCOL;

// The names stay the driver's: callers read them and never free them.
using EFI_COMPONENT_NAME2_GET_DRIVER_NAME = EFI_STATUS(EFIAPI *)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                 CONST CHAR8 *Language,
                                                                 CONST CHAR16 **DriverName);
using EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME = EFI_STATUS(EFIAPI *)(
    EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    CONST CHAR8 *Language, CONST CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  [[nodiscard]] EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  [[nodiscard]] EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  // Codes separated by ";", for example "en;fr".
  CONST CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
static_assert(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == 16);
