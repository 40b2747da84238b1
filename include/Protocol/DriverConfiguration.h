// The driver configuration protocols, versions 1 (ISO 639-2 languages) and 2 (RFC 4646): a
// driver's own option setting, validation and defaults (UEFI 2.10, 11.3 in its earlier form).
#pragma once

#include "Uefi/BaseType.h"

// Lays out the calls that set, check and reset a driver's options for a controller or one of its
// children. SetOptions and ForceDefaults say through ActionRequired what the caller must do next,
// while OptionsValid answers through its status alone. Two GUIDs lead to one table type, so the
// GUID used for the search decides how language codes are read.
inline constexpr EFI_GUID gEfiDriverConfigurationProtocolGuid = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiDriverConfiguration2ProtocolGuid = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};

// The fixed UINT32 base keeps the value four bytes wide, which matters because the driver writes
// it through the caller's pointer.
enum EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED : UINT32 {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
};
static_assert(sizeof(EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED) == 4);

// The default types are numbers to choose from, not bits: 0 is itself a choice.
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS = 0x00000000;
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS = 0x00000001;

struct EFI_DRIVER_CONFIGURATION_PROTOCOL;

using EFI_DRIVER_CONFIGURATION_SET_OPTIONS = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
using EFI_DRIVER_CONFIGURATION_OPTIONS_VALID = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);
using EFI_DRIVER_CONFIGURATION_FORCE_DEFAULTS = EFI_STATUS(EFIAPI *)(
    EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);

// Both versions share this layout.
struct EFI_DRIVER_CONFIGURATION_PROTOCOL {
  [[nodiscard]] EFI_DRIVER_CONFIGURATION_SET_OPTIONS SetOptions;
  [[nodiscard]] EFI_DRIVER_CONFIGURATION_OPTIONS_VALID OptionsValid;
  [[nodiscard]] EFI_DRIVER_CONFIGURATION_FORCE_DEFAULTS ForceDefaults;
  // Version 1 packs three-letter codes without a separator, as in "engfra"; version 2 puts
  // semicolons between codes, as in "en;fr".
  CHAR8 *SupportedLanguages;
};
using EFI_DRIVER_CONFIGURATION2_PROTOCOL = EFI_DRIVER_CONFIGURATION_PROTOCOL;
static_assert(sizeof(EFI_DRIVER_CONFIGURATION_PROTOCOL) == 32);
static_assert(offsetof(EFI_DRIVER_CONFIGURATION_PROTOCOL, SupportedLanguages) == 24);
