// The hypervisor's debug console on port 0x402: reads 0xE9 when present, keeps what is written.
#pragma once

#include <cstdio>
#include <string>

#include "host/vm/PortBus.h"

namespace kest::vm {

class DebugConsole : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0x402;
  static constexpr uint8_t kPresentValue = 0xE9;

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;

  // Without a console the port reads as the floating bus and writes go nowhere.
  void SetPresent(bool Present) { Present_ = Present; }
  const std::string &Output() const { return Output_; }
  void ClearOutput() {
    Output_.clear();
    Streamed_ = 0;
  }
  // Also writes the output to Stream line by line as it comes, so a crash keeps all of it
  // but a last partial line; nullptr stops it.
  void StreamTo(std::FILE *Stream);
  // Writes what the stream has not had yet (a last line without its end).
  void FlushStream();

 private:
  bool Present_ = true;
  std::string Output_;
  std::FILE *Stream_ = nullptr;
  size_t Streamed_ = 0;
};

}  // namespace kest::vm
