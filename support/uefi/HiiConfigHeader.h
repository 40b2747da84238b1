// Configuration-string headers of a varstore: "GUID=...&NAME=...&PATH=..." and their matching.
#pragma once

#include "Uefi/HiiPackages.h"

// The header of the store (Guid, Name) of DriverHandle's driver in new pool memory, or NULL
// (also when DriverHandle has no device path). Without DriverHandle the PATH part is empty.
// Every hexadecimal digit of the values is lower case.
EFI_STRING HiiBuildConfigHdr(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle);

// TRUE when ConfigHdr names the store (Guid, Name): its GUID and NAME parts equal those of the
// header built for them.
BOOLEAN HiiConfigHdrMatches(const CHAR16 *ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name);

// TRUE when the stretches between StartSearchString and the StopSearchString that follows it
// are equal in both strings; FALSE when either string lacks one of them.
BOOLEAN HiiCompareConfigElement(const CHAR16 *FirstString, const CHAR16 *SecondString,
                                const CHAR16 *StartSearchString, const CHAR16 *StopSearchString);
