// The CPU hot-plug register block.
#include "host/vm/CpuHotplug.h"

namespace kest::vm {

uint32_t CpuHotplug::Read(uint16_t Port, uint8_t Width) {
  uint16_t Offset = uint16_t(Port - Base_);
  if (!Modern_) {
    // The legacy bitmap: bit n of byte n / 8 is processor n.
    uint32_t Value = 0;
    for (uint8_t Byte = 0; Byte < Width; Byte++) {
      for (uint32_t Bit = 0; Bit < 8; Bit++) {
        uint32_t Cpu = (Offset + Byte) * 8u + Bit;
        if (Cpu < Present_) {
          Value |= 1u << (Byte * 8 + Bit);
        }
      }
    }
    return Value;
  }
  // A selector past the last processor reads as 0 everywhere.
  if (Selector_ >= Possible_) {
    return 0;
  }
  switch (Offset) {
    case 0:  // command data 2: 0 for command 0
      return 0;
    case 4:
      return Selector_ < Present_ ? 1 : 0;
    case 8:
      return Command_ == 0 ? Selector_ : 0;
    default:
      return 0;
  }
}

void CpuHotplug::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  uint16_t Offset = uint16_t(Port - Base_);
  if (!Modern_) {
    if (Offset == 0 && Value == 0) {
      Modern_ = true;
    }
    return;
  }
  if (Offset == 0 && Width == 4) {
    Selector_ = Value;
  } else if (Offset == 5) {
    Command_ = uint8_t(Value);
  }
}

}  // namespace kest::vm
