// Load-option variables built byte by byte for tests, as an operating system could write them:
// the lengths can be made to lie.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kest::test {

using Bytes = std::vector<uint8_t>;

// UCS-2 little-endian, with the NUL unless told otherwise.
inline Bytes WideBytes(const std::u16string &Text, bool Nul = true) {
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back(uint8_t(C));
    Out.push_back(uint8_t(C >> 8));
  }
  if (Nul) {
    Out.insert(Out.end(), {0, 0});
  }
  return Out;
}

// A file-path node holding Name, then the end node.
inline Bytes FilePath(const std::u16string &Name) {
  Bytes Text = WideBytes(Name);
  Bytes Path = {0x04, 0x04, uint8_t(4 + Text.size()), uint8_t((4 + Text.size()) >> 8)};
  Path.insert(Path.end(), Text.begin(), Text.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Path;
}

// An EFI_LOAD_OPTION; PathListLength, when given, is stored in place of the path's true size.
inline Bytes LoadOption(uint32_t Attributes, const std::u16string &Description, const Bytes &Path,
                        const Bytes &Optional = {}, int PathListLength = -1) {
  uint16_t Length = PathListLength < 0 ? uint16_t(Path.size()) : uint16_t(PathListLength);
  Bytes Out(6);
  std::memcpy(Out.data(), &Attributes, 4);
  std::memcpy(Out.data() + 4, &Length, 2);
  Bytes Text = WideBytes(Description);
  Out.insert(Out.end(), Text.begin(), Text.end());
  Out.insert(Out.end(), Path.begin(), Path.end());
  Out.insert(Out.end(), Optional.begin(), Optional.end());
  return Out;
}

// An order variable's bytes.
inline Bytes Order(std::initializer_list<uint16_t> Numbers) {
  Bytes Out;
  for (uint16_t Number : Numbers) {
    Out.push_back(uint8_t(Number));
    Out.push_back(uint8_t(Number >> 8));
  }
  return Out;
}

}  // namespace kest::test
