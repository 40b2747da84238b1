// The variable lock protocol: a request that a variable become read-only at the end of DXE.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gVariableLockProtocolGuid = {
    0xCD3D0A05, 0x9E24, 0x437C, {0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38}};

struct VARIABLE_LOCK_PROTOCOL;
using VARIABLE_LOCK_REQUEST_TO_LOCK = EFI_STATUS(EFIAPI *)(const VARIABLE_LOCK_PROTOCOL *This,
                                                           const CHAR16 *VariableName,
                                                           const EFI_GUID *VendorGuid);

struct VARIABLE_LOCK_PROTOCOL {
  [[nodiscard]] VARIABLE_LOCK_REQUEST_TO_LOCK RequestToLock;
};
