// Runs code that may stop in an endless loop (a failed assertion of a non-shell image) and
// reports whether it did, leaving the loop by a jump back into the test.
#pragma once

#include <csetjmp>
#include <functional>

#include "host/vm/Machine.h"

namespace kest::test {

// TRUE when Body entered the dead loop; Body is abandoned at that point.
inline bool StopsInDeadLoop(const std::function<void()> &Body) {
  static std::jmp_buf Return;
  kest::vm::TheMachine().Cpu.OnDeadLoop([] { std::longjmp(Return, 1); });
  bool Stopped = setjmp(Return) != 0;
  if (!Stopped) {
    Body();
  }
  kest::vm::TheMachine().Cpu.OnDeadLoop(nullptr);
  return Stopped;
}

}  // namespace kest::test
