// The first component name protocol: driver and controller names by ISO 639-2 language code
// (EFI 1.10; UEFI 2.10, appendix M).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiComponentNameProtocolGuid = {
    0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_COMPONENT_NAME_PROTOCOL;

// The names stay the driver's: callers read them and never free them.
using EFI_COMPONENT_NAME_GET_DRIVER_NAME = EFI_STATUS(EFIAPI *)(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                CONST CHAR8 *Language,
                                                                CONST CHAR16 **DriverName);
using EFI_COMPONENT_NAME_GET_CONTROLLER_NAME = EFI_STATUS(EFIAPI *)(
    EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    CONST CHAR8 *Language, CONST CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME_PROTOCOL {
  [[nodiscard]] EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  [[nodiscard]] EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  // Three-character codes one after the other, for example "engfra".
  CONST CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24);
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 16);
