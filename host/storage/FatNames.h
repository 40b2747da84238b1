// The names of FAT directory entries: 8.3 short names, their checksum, and the long names that
// VFAT entries carry in front of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kest::storage {

using ShortName = std::array<uint8_t, 11>;

// Byte 12 of an entry: the base or the extension of the short name is shown in lower case.
constexpr uint8_t kLowerBase = 0x08;
constexpr uint8_t kLowerExtension = 0x10;

// The name a short entry shows ("README.TXT", or "readme.txt" with both case flags).
std::u16string ShortNameText(const ShortName &Name, uint8_t CaseFlags);
// The checksum a long-name entry holds of the short entry it belongs to.
uint8_t ShortNameChecksum(const ShortName &Name);
// Upper-case for comparing names (ASCII and Latin-1 letters).
std::u16string FoldCase(std::u16string_view Name);
// Whether Name may name a new entry: 1-255 characters, none that FAT forbids, not "." or "..",
// not ending in a dot or a space.
bool ValidLongName(std::u16string_view Name);
// The short entry for Name when it is a plain 8.3 name in one case per part, with its case
// flags; nothing when Name needs a long name.
std::optional<std::pair<ShortName, uint8_t>> ExactShortName(std::u16string_view Name);
// A short name "BASE~N.EXT" for a long name, the first that Taken does not refuse.
std::optional<ShortName> NumberedShortName(std::u16string_view Name,
                                           const std::function<bool(const ShortName &)> &Taken);

}  // namespace kest::storage
