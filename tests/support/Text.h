// UCS-2 and narrow text for tests: each character or byte kept as it is, for ASCII text.
#pragma once

#include <string>
#include <string_view>

namespace kest::test {

// Each UCS-2 unit's low byte: the text itself when it is ASCII.
inline std::string Narrow(std::u16string_view Text) {
  std::string Narrowed;
  for (char16_t Character : Text) {
    Narrowed += (char)Character;
  }
  return Narrowed;
}

// Each byte as the UCS-2 unit of the same value (Latin-1).
inline std::u16string Wide(std::string_view Text) {
  std::u16string Widened;
  for (char Character : Text) {
    Widened += (char16_t)(unsigned char)Character;
  }
  return Widened;
}

}  // namespace kest::test
