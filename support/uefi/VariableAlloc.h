// UEFI variables read whole into new pool memory.
#pragma once

#include "Uefi/BaseType.h"

// *Value receives a pool copy of the variable (the caller frees it) and *Size, when given, its
// size. A missing variable gives its GetVariable status with *Value NULL and *Size 0.
[[nodiscard]] EFI_STATUS GetVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value,
                                          UINTN *Size OPTIONAL);
// The same under the EFI global variable GUID.
[[nodiscard]] EFI_STATUS GetGlobalVariableAlloc(const CHAR16 *Name, VOID **Value,
                                                UINTN *Size OPTIONAL);
