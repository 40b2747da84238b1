// The CPU hot-plug register block of both chipsets (0xAF00 on i440FX, 0xCD8 on Q35). It starts
// in its legacy form, a bitmap of present processors; a 32-bit write of 0 at its base switches it
// to the modern form: a processor selector (offset 0), flags (offset 4, bit 0: present), a
// command (offset 5) and the command's data (offset 8; for command 0 the selector).
#pragma once

#include <cstdint>

#include "host/vm/PortBus.h"

namespace kest::vm {

class CpuHotplug : public PortDevice {
 public:
  static constexpr uint16_t kI440fxBase = 0xAF00;
  static constexpr uint16_t kQ35Base = 0xCD8;
  static constexpr uint16_t kBlockSize = 32;

  // Present processors are 0 .. Present - 1 of Possible.
  CpuHotplug(uint16_t Base, uint32_t Present, uint32_t Possible)
      : Base_(Base), Present_(Present), Possible_(Possible) {}

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;

  bool Modern() const { return Modern_; }

 private:
  uint16_t Base_;
  uint32_t Present_;
  uint32_t Possible_;
  bool Modern_ = false;
  uint32_t Selector_ = 0;
  uint8_t Command_ = 0;
};

}  // namespace kest::vm
