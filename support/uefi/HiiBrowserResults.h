// The form browser's values of one store as a results string, read or handed back.
#pragma once

#include "Uefi/HiiPackages.h"

// Without ResultsString: a new pool copy of the browser's results of the store (an empty string
// when it has none), or NULL. With ResultsString: the browser takes those values and
// ResultsString is returned, or NULL when the browser refuses them. The store is the current
// form set's default one.
EFI_STRING HiiGetOrSetBrowserResults(const CHAR16 *ResultsString);
// The same for the store (VariableGuid, VariableName).
EFI_STRING HiiGetOrSetBrowserResults(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                     const CHAR16 *ResultsString);

// The browser's values of the store (VariableGuid, VariableName) as a block of BlockSize bytes;
// FALSE (Block unchanged) when the browser has no such store or its values do not convert.
BOOLEAN HiiGetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                          UINT8 *Block);
// Hands the whole block to the browser as the store's values; FALSE when it refuses them.
BOOLEAN HiiSetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                          const UINT8 *Block);
