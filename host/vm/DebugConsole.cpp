// The hypervisor's debug console.
#include "host/vm/DebugConsole.h"

namespace kest::vm {

uint32_t DebugConsole::Read(uint16_t, uint8_t) { return Present_ ? kPresentValue : 0xFF; }

void DebugConsole::Write(uint16_t, uint8_t, uint32_t Value) {
  if (Present_) {
    Output_.push_back(char(Value & 0xFF));
  }
}

}  // namespace kest::vm
