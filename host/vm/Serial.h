// COM1, a 16550 UART at 0x3F8: what the firmware transmits is kept; the transmitter is always
// ready.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/vm/PortBus.h"

namespace kest::vm {

class SerialPort : public PortDevice {
 public:
  static constexpr uint16_t kCom1 = 0x3F8;
  static constexpr uint16_t kRegisterCount = 8;

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;

  const std::string &Output() const { return Output_; }
  void ClearOutput() { Output_.clear(); }
  uint8_t LineControl() const { return Registers_[kLineControl]; }
  // The baud-rate divisor the driver programmed (115200 / divisor baud).
  uint16_t Divisor() const { return Divisor_; }

 private:
  static constexpr uint16_t kData = 0;
  static constexpr uint16_t kLineControl = 3;
  static constexpr uint16_t kLineStatus = 5;
  static constexpr uint8_t kDivisorLatch = 0x80;

  bool Latched() const { return (Registers_[kLineControl] & kDivisorLatch) != 0; }

  std::array<uint8_t, kRegisterCount> Registers_{};
  uint16_t Divisor_ = 0;
  std::string Output_;
};

}  // namespace kest::vm
