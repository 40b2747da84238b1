// The HII string protocol of the host platform over the string packages of the HII database
// (UEFI 2.10, 34.2). A language is looked up as given, then among the packages' secondary
// languages, then by its RFC 4646 prefixes.
#pragma once

#include <string>

#include "Protocol/HiiString.h"
#include "host/dxe/Memory.h"
#include "host/hii/HiiDatabase.h"

namespace kest::hii {

// Gives one object two faces: member functions for C++ callers, and an EFI_HII_STRING_PROTOCOL for
// code that calls through function pointers. Each protocol function has a static thunk with the
// same arguments plus the protocol pointer, and From leads from that pointer to the object behind
// it. The strings themselves belong to the database, which the object only refers to.
class HiiStrings {
 public:
  HiiStrings(HiiDatabase &Database, dxe::MemoryArena &Memory);
  // A copied Instance_ would take over Self unchanged, so a protocol call through the copy would
  // still lead to the source object.
  HiiStrings(const HiiStrings &) = delete;
  HiiStrings &operator=(const HiiStrings &) = delete;

  // Points into this object, so the pointer is good only as long as the object lives; whoever
  // publishes it must withdraw it first.
  EFI_HII_STRING_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  [[nodiscard]] EFI_STATUS NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                     const CHAR8 *Language, const CHAR16 *LanguageName,
                                     const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  [[nodiscard]] EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                                     EFI_FONT_INFO **StringFontInfo);
  [[nodiscard]] EFI_STATUS SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                     const CHAR8 *Language, const CHAR16 *String,
                                     const EFI_FONT_INFO *StringFontInfo);
  [[nodiscard]] EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                        UINTN *LanguagesSize) const;
  [[nodiscard]] EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE PackageList,
                                                 const CHAR8 *PrimaryLanguage,
                                                 CHAR8 *SecondaryLanguages,
                                                 UINTN *SecondaryLanguagesSize) const;

 private:
  // Ties the protocol to its object: with Protocol as the first member, its address is also the
  // address of the Instance, and Self is one step away. Keep Protocol first.
  struct Instance {
    EFI_HII_STRING_PROTOCOL Protocol;
    HiiStrings *Self;
  };
  static HiiStrings &From(const EFI_HII_STRING_PROTOCOL *This);
  // The thunks are static because a protocol member is a plain function pointer with no room for a
  // hidden object argument; EFIAPI fixes the calling convention that callers of the protocol use.
  [[nodiscard]] static EFI_STATUS EFIAPI
  NewStringThunk(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                 EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName,
                 const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  [[nodiscard]] static EFI_STATUS EFIAPI GetStringThunk(
      const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
      EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  [[nodiscard]] static EFI_STATUS EFIAPI SetStringThunk(const EFI_HII_STRING_PROTOCOL *This,
                                                        EFI_HII_HANDLE PackageList,
                                                        EFI_STRING_ID StringId,
                                                        const CHAR8 *Language, const CHAR16 *String,
                                                        const EFI_FONT_INFO *StringFontInfo);
  [[nodiscard]] static EFI_STATUS EFIAPI GetLanguagesThunk(const EFI_HII_STRING_PROTOCOL *This,
                                                           EFI_HII_HANDLE PackageList,
                                                           CHAR8 *Languages, UINTN *LanguagesSize);
  [[nodiscard]] static EFI_STATUS EFIAPI GetSecondaryLanguagesThunk(
      const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
      CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);

  // Held by reference, not owned: the database and the arena must both outlive this object.
  HiiDatabase &Database_;
  dxe::MemoryArena &Memory_;
  Instance Instance_;
};

}  // namespace kest::hii
