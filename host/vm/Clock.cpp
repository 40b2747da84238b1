// The machine's virtual time.
#include "host/vm/Clock.h"

#include <utility>

namespace kest::vm {

void VirtualClock::Advance(uint64_t Count) {
  Ticks_ += Count;
  // An event may schedule another or move the clock itself; take them one at a time.
  while (!Events_.empty() && Events_.begin()->first <= Ticks_) {
    auto Event = std::move(Events_.begin()->second);
    Events_.erase(Events_.begin());
    Event();
  }
}

void VirtualClock::At(uint64_t Tick, std::function<void()> Event) {
  Events_.emplace(Tick, std::move(Event));
}

}  // namespace kest::vm
