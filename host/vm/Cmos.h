// The real-time clock's CMOS memory: an index written to port 0x70 (bit 7 masks NMIs and is no
// part of the index), the value at port 0x71.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/vm/PortBus.h"

namespace kest::vm {

class Cmos : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;
  static constexpr size_t kSize = 128;

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;

  uint8_t Get(uint8_t Index) const { return Registers_[Index % kSize]; }
  void Set(uint8_t Index, uint8_t Value) { Registers_[Index % kSize] = Value; }

  // The memory-size registers as the hypervisor fills them: 0x34/0x35 count 64 KB above 16 MB
  // below 4 GB, 0x5B-0x5D count 64 KB above 4 GB.
  void SetMemorySize(uint64_t BelowFourGb, uint64_t AboveFourGb);

 private:
  uint8_t Index_ = 0;
  std::array<uint8_t, kSize> Registers_{};
};

}  // namespace kest::vm
