// One image of a PCI option ROM file for loadpcirom's tests: the ROM header (EFI signature,
// boot-service driver, EFI image at 0x40, uncompressed), the PCI data structure at 0x1C with
// the code type, the length in 512-byte units and the last-image bit, then the payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace kest::shell::test {

inline std::string RomImage(uint8_t CodeType, uint16_t Length512, bool Last,
                            const std::string &Payload) {
  std::string Image(std::max<size_t>(Length512 * 512, 0x40 + Payload.size()), '\0');
  auto Put16 = [&](size_t At, uint16_t Value) {
    Image[At] = char(Value), Image[At + 1] = char(Value >> 8);
  };
  Put16(0, 0xAA55);
  Put16(2, Length512);
  Put16(4, 0x0EF1);
  Put16(8, 11);
  Put16(0x16, 0x40);
  Put16(0x18, 0x1C);
  Image.replace(0x1C, 4, "PCIR");
  Put16(0x1C + 0x10, Length512);
  Image[0x1C + 0x14] = char(CodeType);
  Image[0x1C + 0x15] = char(Last ? 0x80 : 0);
  Image.replace(0x40, Payload.size(), Payload);
  return Image;
}

}  // namespace kest::shell::test
