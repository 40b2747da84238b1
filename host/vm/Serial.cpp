// COM1.
#include "host/vm/Serial.h"

namespace kest::vm {

namespace {
// Transmit holding register and transmitter both empty.
constexpr uint8_t kTransmitterIdle = 0x60;
}  // namespace

// Port must lie in the eight COM1 ports, since the offset indexes Registers_. Line status ignores
// stored writes, and the data port reads 0 because no input is modelled.
uint32_t SerialPort::Read(uint16_t Port, uint8_t) {
  uint16_t Register = Port - kCom1;
  if (Register == kLineStatus) {
    return kTransmitterIdle;
  }
  if (Latched() && Register <= 1) {
    return uint8_t(Divisor_ >> (Register * 8));
  }
  return Register == kData ? 0 : Registers_[Register];
}

void SerialPort::Write(uint16_t Port, uint8_t, uint32_t Value) {
  uint16_t Register = Port - kCom1;
  if (Latched() && Register <= 1) {
    // Each write replaces one half: 0x80 to port 0, then 0x01 to port 1, gives 0x0180.
    Divisor_ = Register == 0 ? uint16_t((Divisor_ & 0xFF00) | (Value & 0xFF))
                             : uint16_t((Divisor_ & 0x00FF) | ((Value & 0xFF) << 8));
    return;
  }
  if (Register == kData) {
    Output_.push_back(char(Value & 0xFF));
    return;
  }
  Registers_[Register] = uint8_t(Value);
}

}  // namespace kest::vm
