// The choice of the best language: the first candidate that a supported-language list holds.
#pragma once

#include "Base.h"

// Candidates are ASCII language codes (an RFC 4646 candidate may be a ";"-list, of which the
// first code counts) closed by NULL. The result is a new pool copy of the whole supported code
// chosen, or NULL when none fits or the pool is exhausted; the caller frees it.
// Iso639Language is non-zero for lists of 3-character ISO 639-2 codes ("engfra"); it is a
// UINTN because the last named parameter of a variadic function must not be promoted.
CHAR8 *EFIAPI SelectBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);
