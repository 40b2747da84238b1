// The machine's virtual time: ticks of the 3.579545 MHz clock behind the ACPI PM timer. Time
// moves only when the processor waits (PAUSE) or a test moves it, so every run is repeatable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace kest::vm {

class VirtualClock {
 public:
  static constexpr uint64_t kFrequency = 3579545;

  uint64_t Ticks() const { return Ticks_; }
  // Moves time forward by Count ticks, running every event that falls due on the way, in order.
  void Advance(uint64_t Count);
  // Sets the time without running events (a machine that has been up for a while).
  void SetTicks(uint64_t Ticks) { Ticks_ = Ticks; }

  // How far one PAUSE moves time. Large enough that long waits end in few iterations.
  uint64_t TicksPerPause() const { return TicksPerPause_; }
  void SetTicksPerPause(uint64_t Count) { TicksPerPause_ = Count; }

  // Runs Event once time reaches Tick (at the next advance when it has already passed).
  void At(uint64_t Tick, std::function<void()> Event);

 private:
  uint64_t Ticks_ = 0;
  uint64_t TicksPerPause_ = 64;
  std::multimap<uint64_t, std::function<void()>> Events_;
};

}  // namespace kest::vm
