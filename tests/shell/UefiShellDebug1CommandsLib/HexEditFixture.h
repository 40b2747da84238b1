// The hex editor's state on the test shell: a 80 x 25 screen, CPU I/O 2 over this process's
// memory, and helpers to fill the buffer image and read it back.
#pragma once

#include <string>

#include "host/devices/CpuIo2.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace kest::shell::test {

class HexEditTest : public Debug1Test {
 protected:
  HexEditTest();
  ~HexEditTest() override;

  // Size bytes that differ from their neighbours.
  static std::string Pattern(size_t Size);
  // The buffer image holds Bytes, as a load leaves it.
  void LoadBytes(const std::string &Bytes);
  std::string ImageText();
  // The cursor on the high digit of the byte at Offset.
  void MoveTo(size_t Offset);
  // The status bar's message.
  std::u16string StatusText();

  devices::CpuIo2 CpuIo{Harness.Host()};
};

}  // namespace kest::shell::test
