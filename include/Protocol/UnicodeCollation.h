// The Unicode collation 2 protocol: case-insensitive comparison, wildcard matching, case
// mapping and FAT 8.3 names, for the languages in SupportedLanguages (UEFI 2.10).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiUnicodeCollation2ProtocolGuid = {
    0xA4C751FC, 0x23AE, 0x4C3E, {0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49}};
// The first revision, same members, ISO 639-2 language codes (EFI 1.10).
inline constexpr EFI_GUID gEfiUnicodeCollationProtocolGuid = {
    0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_UNICODE_COLLATION_PROTOCOL;

using EFI_UNICODE_COLLATION_STRICOLL = INTN(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                      CHAR16 *Str1, CHAR16 *Str2);
// Pattern holds '*' (any run), '?' (any one character) and "[...]" (a set, with ranges a-z).
using EFI_UNICODE_COLLATION_METAIMATCH = BOOLEAN(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                           CHAR16 *String, CHAR16 *Pattern);
using EFI_UNICODE_COLLATION_STRLWR = VOID(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                    CHAR16 *Str);
using EFI_UNICODE_COLLATION_STRUPR = VOID(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                    CHAR16 *Str);
// Fat need not be NUL-terminated; FatSize bounds it. String receives a NUL-terminated copy.
using EFI_UNICODE_COLLATION_FATTOSTR = VOID(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                      UINTN FatSize, CHAR8 *Fat, CHAR16 *String);
// TRUE when a character had to be replaced because FAT names cannot hold it.
using EFI_UNICODE_COLLATION_STRTOFAT = BOOLEAN(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                         CHAR16 *String, UINTN FatSize, CHAR8 *Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  // RFC 4646 codes separated by ";", for example "en;fr".
  CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 56);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, SupportedLanguages) == 48);
