// Device paths byte by byte for the boot manager library's tests.
#pragma once

#include <cstring>
#include <vector>

#include "Uefi/BaseType.h"

namespace kest::test {

using PathBytes = std::vector<UINT8>;

inline PathBytes Node(UINT8 Type, UINT8 SubType, const PathBytes &Data = {}) {
  const size_t Length = 4 + Data.size();
  PathBytes Out = {Type, SubType, UINT8(Length), UINT8(Length >> 8)};
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}
// A controller node (1/5) with its number.
inline PathBytes ControllerNode(UINT32 Number) {
  PathBytes Data(4);
  std::memcpy(Data.data(), &Number, 4);
  return Node(1, 5, Data);
}
// A hardware vendor node (1/4) whose GUID differs in its first byte only.
inline PathBytes VendorNode(UINT8 Tag) {
  PathBytes Data = {Tag,  0x7E, 0x3A, 0x51, 0x20, 0x4C, 0x9D, 0x41,
                    0xA3, 0x55, 0x6C, 0x0E, 0x11, 0x92, 0xB8, 0x47};
  return Node(1, 4, Data);
}
inline PathBytes AcpiAdrNode(UINT32 Adr) {
  PathBytes Data(4);
  std::memcpy(Data.data(), &Adr, 4);
  return Node(2, 3, Data);
}

// The nodes followed by the end of the whole path.
inline PathBytes PathOf(const std::vector<PathBytes> &Nodes) {
  PathBytes Out;
  for (const PathBytes &One : Nodes) Out.insert(Out.end(), One.begin(), One.end());
  Out.insert(Out.end(), {0x7F, 0xFF, 4, 0});
  return Out;
}
// Whole paths joined into one multi-instance path.
inline PathBytes Instances(const std::vector<PathBytes> &Paths) {
  PathBytes Out;
  for (size_t Index = 0; Index < Paths.size(); Index++) {
    Out.insert(Out.end(), Paths[Index].begin(), Paths[Index].end());
    if (Index + 1 < Paths.size()) Out[Out.size() - 3] = 0x01;
  }
  return Out;
}

}  // namespace kest::test
