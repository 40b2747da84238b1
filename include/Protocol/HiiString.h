// The HII string protocol: strings of registered package lists by id and language
// (UEFI 2.10, 34.2).
#pragma once

#include "Uefi/HiiPackages.h"

inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = {
    0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};

struct EFI_HII_STRING_PROTOCOL;

// Adds the string to the package list in every language it has (empty where it is not Language)
// and gives its new id.
using EFI_HII_NEW_STRING = EFI_STATUS(EFIAPI *)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                                CONST CHAR8 *Language, CONST CHAR16 *LanguageName,
                                                CONST CHAR16 *String,
                                                CONST EFI_FONT_INFO *StringFontInfo);
// *StringSize is in bytes with the NUL; EFI_BUFFER_TOO_SMALL gives the size needed.
// *StringFontInfo, when asked for, is allocated by the callee and freed by the caller.
using EFI_HII_GET_STRING = EFI_STATUS(EFIAPI *)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                CONST CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                                EFI_STRING_ID StringId, EFI_STRING String,
                                                UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
using EFI_HII_SET_STRING = EFI_STATUS(EFIAPI *)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                CONST CHAR8 *Language, CONST CHAR16 *String,
                                                CONST EFI_FONT_INFO *StringFontInfo);
// The list's languages separated by ";", NUL-terminated; sizes in bytes with the NUL.
using EFI_HII_GET_LANGUAGES = EFI_STATUS(EFIAPI *)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                   EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                                   UINTN *LanguagesSize);
using EFI_HII_GET_2ND_LANGUAGES = EFI_STATUS(EFIAPI *)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                       EFI_HII_HANDLE PackageList,
                                                       CONST CHAR8 *PrimaryLanguage,
                                                       CHAR8 *SecondaryLanguages,
                                                       UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  [[nodiscard]] EFI_HII_NEW_STRING NewString;
  [[nodiscard]] EFI_HII_GET_STRING GetString;
  [[nodiscard]] EFI_HII_SET_STRING SetString;
  [[nodiscard]] EFI_HII_GET_LANGUAGES GetLanguages;
  [[nodiscard]] EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetString) == 8);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 24);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetSecondaryLanguages) == 32);
