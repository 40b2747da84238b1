// HII package lists read from outside bytes: the list header, each package's header and length
// (string packages parsed whole, form packages walked opcode by opcode), the end package.
#pragma once

#include <optional>
#include <vector>

#include "host/hii/StringPackage.h"

namespace kest::hii {

struct Package {
  UINT8 Type;
  // The whole package, header included, as read; a string package's are written again from
  // Strings when next asked for after a change (drivers add strings one at a time).
  mutable std::vector<UINT8> Bytes;
  // Only for EFI_HII_PACKAGE_TYPE_GUID.
  EFI_GUID Guid{};
  // Only for EFI_HII_PACKAGE_STRINGS.
  std::optional<StringPackage> Strings;
  // Strings changed since Bytes were written.
  mutable bool Stale = false;

  // The package's bytes, up to date with its strings.
  const std::vector<UINT8> &Encoded() const;
};

struct PackageList {
  EFI_GUID Guid;
  // Without the end package.
  std::vector<Package> Packages;
};

// Parses the list at Bytes, of which Size bytes may be read; nullopt when the list is
// malformed: a length that does not fit, a package of type 0, a string package that does not
// parse, a form package whose opcodes do not end at its end, no end package last.
std::optional<PackageList> ParsePackageList(const UINT8 *Bytes, size_t Size);

// The list's bytes, end package included.
std::vector<UINT8> EncodePackageList(const PackageList &List);

// TRUE when both GUIDs are the same 16 bytes.
bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second);

}  // namespace kest::hii
