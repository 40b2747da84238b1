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
