// Strings of a registered package list by id: read in the best language, written in every one.
#pragma once

#include "Uefi/HiiPackages.h"

// The package list's languages, ";"-separated, in new pool memory, or NULL.
CHAR8 *HiiGetPackageLanguages(EFI_HII_HANDLE HiiHandle);

// A new pool copy of the string, or NULL. The language is the first of Language, the platform
// language ("PlatformLang") and the package's own languages that the package holds.
EFI_STRING HiiGetStringById(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                            const CHAR8 *Language = nullptr);

// Sets String as the text of StringId in every language of the package but the "x-UEFI" ones,
// or only in Language when it is given; with StringId 0 the first language's new string gives
// the id. The id, or 0 on the first failure.
EFI_STRING_ID HiiSetStringById(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                               const CHAR16 *String, const CHAR8 *Language = nullptr);
