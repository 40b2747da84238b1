// HII string packages in the UEFI binary format (UEFI 2.10, 33.3.6): read from outside bytes
// with every length and offset checked, kept as a table of strings by id, written back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Uefi/HiiPackages.h"

namespace kest::hii {

struct StringFont {
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  std::u16string FontName;
};

struct StringEntry {
  std::u16string Text;
  // The font block that the string names, if any.
  std::optional<UINT8> FontId;
};

struct StringPackage {
  // The header's language field: the primary language, then secondary ones after ";".
  std::string Languages;
  std::array<CHAR16, 16> LanguageWindow{};
  EFI_STRING_ID LanguageName = 0;
  // Entry Id - 1; a missing entry is an id this language skips.
  std::vector<std::optional<StringEntry>> Strings;
  std::vector<StringFont> Fonts;

  std::string PrimaryLanguage() const { return Languages.substr(0, Languages.find(';')); }
  const StringEntry *Find(EFI_STRING_ID Id) const;
  const StringFont *FindFont(UINT8 FontId) const;
};

// Parses the package at Bytes (its header's length must be Size); nullopt when any block,
// length, offset or text is malformed or runs past the end.
std::optional<StringPackage> ParseStringPackage(const UINT8 *Bytes, size_t Size);

// The package in the binary format: fonts first, then every id in order (skips for the
// missing ones), then the end block.
std::vector<UINT8> EncodeStringPackage(const StringPackage &Package);

}  // namespace kest::hii
