// The hypervisor's debug console.
#include "host/vm/DebugConsole.h"

namespace kest::vm {

// Each write to a present console adds its low byte to Output_, and a newline flushes to the
// stream whatever lies past Streamed_, so no byte is streamed twice.
uint32_t DebugConsole::Read(uint16_t, uint8_t) { return Present_ ? kPresentValue : 0xFF; }

void DebugConsole::Write(uint16_t, uint8_t, uint32_t Value) {
  if (Present_) {
    Output_.push_back(char(Value & 0xFF));
    if (Stream_ != nullptr && Output_.back() == '\n') {
      FlushStream();
    }
  }
}

void DebugConsole::StreamTo(std::FILE *Stream) {
  Stream_ = Stream;
  // Starts at the current end, so earlier output is not replayed.
  Streamed_ = Output_.size();
}

void DebugConsole::FlushStream() {
  if (Stream_ != nullptr && Streamed_ < Output_.size()) {
    std::fwrite(Output_.data() + Streamed_, 1, Output_.size() - Streamed_, Stream_);
    std::fflush(Stream_);
    Streamed_ = Output_.size();
  }
}

}  // namespace kest::vm
