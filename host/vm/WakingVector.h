// The end of an S3 resume on the simulated machine: the mode the firmware entered the operating
// system's waking vector in, which a test or kest observes.
#pragma once

#include <cstdint>
#include <functional>

namespace kest::vm {

struct WakingVectorEntry {
  unsigned Bits;  // 32: protected mode, 64: long mode
  uint64_t Vector;
  uint16_t CodeSelector;
  uint16_t DataSelector;
  uint64_t StackTop;
  bool Paging;
  bool InterruptsEnabled;
  uint16_t GdtLimit;
  uint64_t GdtBase;
};

// The data selector last loaded into DS, ES, FS, GS and SS (0 before any load).
uint16_t DataSegmentSelector();
// The hook should not return (a test jumps out of it, kest ends the run); when it does, or
// none is set, the process ends, since the operating system is not there to run.
void OnWakingVector(std::function<void(const WakingVectorEntry &)> Hook);

}  // namespace kest::vm
