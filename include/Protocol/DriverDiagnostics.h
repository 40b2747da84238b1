// The driver diagnostics protocols, versions 1 (ISO 639-2 languages) and 2 (RFC 4646): a
// driver's tests of a controller or one of its children (UEFI 2.10, 11.4).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiDriverDiagnosticsProtocolGuid = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiDriverDiagnostics2ProtocolGuid = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};

enum EFI_DRIVER_DIAGNOSTIC_TYPE : UINT32 {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTIC_TYPE) == 4);

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

// *Buffer is pool text the caller frees.
using EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS =
    EFI_STATUS(EFIAPI *)(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                         CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer);

// Both versions share this layout.
struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  [[nodiscard]] EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS RunDiagnostics;
  CHAR8 *SupportedLanguages;
};
using EFI_DRIVER_DIAGNOSTICS2_PROTOCOL = EFI_DRIVER_DIAGNOSTICS_PROTOCOL;
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 16);
static_assert(offsetof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL, SupportedLanguages) == 8);
