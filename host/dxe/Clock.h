// The platform's time in the 100-ns units of UEFI timers: virtual in tests (it moves only when
// firmware waits or a test moves it, so runs repeat), the host's clock interactively.
#pragma once

#include <chrono>
#include <cstdint>

namespace kest::dxe {

class Clock {
 public:
  enum class Kind { Virtual, Real };
  // The wall time a virtual clock starts at: 2024-01-01 00:00:00 UTC.
  static constexpr int64_t kVirtualEpochSeconds = 1704067200;

  explicit Clock(Kind Kind);

  bool IsVirtual() const { return Kind_ == Kind::Virtual; }
  // 100-ns units since the platform started.
  uint64_t Now() const;
  // Virtual time moves forward only; the real clock ignores this.
  void AdvanceTo(uint64_t Time);
  // The real clock sleeps; the virtual one jumps.
  void WaitUntil(uint64_t Time);
  // Nanoseconds since 1970-01-01 00:00:00 UTC.
  int64_t WallNanoseconds() const;

 private:
  Kind Kind_;
  uint64_t Virtual_ = 0;
  std::chrono::steady_clock::time_point Start_;
};

}  // namespace kest::dxe
