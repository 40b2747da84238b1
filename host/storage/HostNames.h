// The names of a host-directory volume: UCS-2 file names as FAT long names allow them, turned
// into host names (UTF-8) and back, and compared without regard to case as FAT does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kest::storage {

// The longest long name FAT keeps, in UCS-2 characters.
inline constexpr size_t kMaxNameLength = 255;

// UCS-2 text as UTF-8; nothing for a lone surrogate.
std::optional<std::string> Utf8Of(std::u16string_view Text);

// UTF-8 text of the basic plane as UCS-2; nothing for anything else.
std::optional<std::u16string> TextOfUtf8(std::string_view Text);

// One path component as a host name, or nothing when it cannot name a file: empty, "." or "..",
// too long, a control character, a surrogate, or one of " * / : < > ? \ |.
std::optional<std::string> HostNameOf(std::u16string_view Name);

// The UCS-2 name of a host entry, or nothing when the entry cannot be named on the volume
// (invalid UTF-8, a character beyond the basic plane, or a name HostNameOf refuses).
std::optional<std::u16string> VolumeNameOf(std::string_view HostName);

// FAT compares names folded to upper case by the platform's collation (ASCII and Latin-1).
bool SameNameIgnoringCase(std::u16string_view A, std::u16string_view B);
// The name so folded: equal for exactly the names SameNameIgnoringCase holds the same.
std::u16string FoldedName(std::u16string_view Name);

}  // namespace kest::storage
