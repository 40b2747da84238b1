// Waiting on the machine's other processors as the BSP's own waits do: PAUSE until a condition
// holds, or give up after real seconds so that a test fails rather than hangs.
#pragma once

#include <chrono>
#include <functional>

#include "support/base/cpu/Processor.h"

namespace kest::test {

inline bool WaitFor(const std::function<bool()> &Done) {
  auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Limit) {
      return false;
    }
    CpuPause();
  }
  return true;
}

}  // namespace kest::test
