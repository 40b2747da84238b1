// The boot maintenance form set and its store "BmmData", the one store whose results the form
// browser serves to the support library.
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gBootMaintFormSetGuid = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
