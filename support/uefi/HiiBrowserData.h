// The form browser's values of a buffer store as a block of bytes, read and handed back through
// the configuration routing.
#pragma once

#include "Uefi/HiiPackages.h"

// The browser's current values of the store (VariableGuid, VariableName) into the BlockSize
// bytes of Block; EFI_NOT_FOUND when the browser or the routing is missing or refuses.
[[nodiscard]] EFI_STATUS HiiGetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                           UINTN BlockSize, UINT8 *Block);
// The whole block becomes the browser's values of the store; EFI_NOT_FOUND when it refuses.
[[nodiscard]] EFI_STATUS HiiSetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                           UINTN BlockSize, const UINT8 *Block);
