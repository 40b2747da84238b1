// The authentication information protocol (UEFI 2.10, 36.1): credentials of a controller.
#pragma once

#include "Uefi/BaseType.h"

// Declares the pair of calls that read and store authentication data for one controller handle.
// Both pass the data as untyped memory with no size argument, so its extent must come from the
// data itself.
inline constexpr EFI_GUID gEfiAuthenticationInfoProtocolGuid = {
    0x7671D9D0, 0x53DB, 0x4173, {0xAA, 0x69, 0x23, 0x27, 0xF2, 0x1F, 0x0B, 0xC7}};

struct EFI_AUTHENTICATION_INFO_PROTOCOL;

using EFI_AUTHENTICATION_INFO_PROTOCOL_GET = EFI_STATUS(EFIAPI *)(
    EFI_AUTHENTICATION_INFO_PROTOCOL *This, EFI_HANDLE ControllerHandle, VOID **Buffer);
using EFI_AUTHENTICATION_INFO_PROTOCOL_SET = EFI_STATUS(EFIAPI *)(
    EFI_AUTHENTICATION_INFO_PROTOCOL *This, EFI_HANDLE ControllerHandle, VOID *Buffer);

struct EFI_AUTHENTICATION_INFO_PROTOCOL {
  [[nodiscard]] EFI_AUTHENTICATION_INFO_PROTOCOL_GET Get;
  [[nodiscard]] EFI_AUTHENTICATION_INFO_PROTOCOL_SET Set;
};
// Two 8-byte pointers with Get first; swapping them would still pass this check but call the wrong
// service.
static_assert(sizeof(EFI_AUTHENTICATION_INFO_PROTOCOL) == 16);
