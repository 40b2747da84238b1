// Virtual and real platform time.
#include "host/dxe/Clock.h"

#include <thread>

namespace kest::dxe {

namespace {
using Units = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
}

// Keeps time in 100-ns units, as a counter moved on request or as the steady clock's distance from
// construction; wall time starts from a fixed epoch or the system clock.
Clock::Clock(Kind Kind) : Kind_(Kind), Start_(std::chrono::steady_clock::now()) {}

uint64_t Clock::Now() const {
  if (IsVirtual()) {
    return Virtual_;
  }
  return std::chrono::duration_cast<Units>(std::chrono::steady_clock::now() - Start_).count();
}

void Clock::AdvanceTo(uint64_t Time) {
  if (IsVirtual() && Time > Virtual_) {
    Virtual_ = Time;
  }
}

void Clock::WaitUntil(uint64_t Time) {
  if (IsVirtual()) {
    AdvanceTo(Time);
    return;
  }
  uint64_t Current = Now();
  // The subtraction is unsigned: a time already past would wrap into a huge sleep.
  if (Time > Current) {
    std::this_thread::sleep_for(Units(Time - Current));
  }
}

int64_t Clock::WallNanoseconds() const {
  if (IsVirtual()) {
    // One unit is 100 ns.
    return kVirtualEpochSeconds * 1000000000LL + static_cast<int64_t>(Virtual_) * 100;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kest::dxe
