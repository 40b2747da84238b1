// How a width code of the root bridge and CPU I/O protocols walks its units: the unit size,
// and whether the device address and the buffer advance (plain widths both, FIFO widths only
// the buffer, fill widths only the address). Both protocols number their codes the same.
#pragma once

#include <cstdint>

namespace kest::devices {

struct IoStride {
  uint8_t Unit;
  bool StepAddress;
  bool StepBuffer;
};

// FALSE for a code at or past the protocols' maximum (12).
inline bool IoStrideOf(uint32_t Code, IoStride *Out) {
  if (Code >= 12) {
    return false;
  }
  *Out = {uint8_t(1u << (Code & 3)), Code < 4 || Code >= 8, Code < 8};
  return true;
}

}  // namespace kest::devices
