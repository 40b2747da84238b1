// GUID text: the first three groups little-endian, the last two as bytes in order.
#include "tools/fvbuild/Guid.h"

#include <cctype>

namespace kest::fvbuild {

bool ParseGuid(const std::string &Text, EFI_GUID_BYTES *Guid) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    return false;
  }
  std::string Hex;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if (Index == 8 || Index == 13 || Index == 18 || Index == 23) {
      continue;
    }
    if (!std::isxdigit((unsigned char)Text[Index])) {
      return false;
    }
    Hex.push_back(Text[Index]);
  }
  uint8_t Bytes[16];
  for (int Index = 0; Index < 16; Index++) {
    Bytes[Index] = uint8_t(std::stoul(Hex.substr(Index * 2, 2), nullptr, 16));
  }
  // Data1 (4 bytes), Data2 and Data3 (2 each) are little-endian numbers.
  constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int Index = 0; Index < 16; Index++) {
    (*Guid)[Index] = Bytes[kOrder[Index]];
  }
  return true;
}

}  // namespace kest::fvbuild
