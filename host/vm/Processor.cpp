// The simulated processor.
#include "host/vm/Processor.h"

#include <cstdio>
#include <cstdlib>

namespace kest::vm {

Processor::Registers Processor::Cpuid(uint32_t Leaf, uint32_t SubLeaf) const {
  auto Found = Cpuid_.find({Leaf, SubLeaf});
  return Found == Cpuid_.end() ? Registers{} : Found->second;
}

uint64_t Processor::ReadMsr(uint32_t Index) {
  MsrReads_++;
  auto Found = Msrs_.find(Index);
  return Found == Msrs_.end() ? 0 : Found->second;
}

void Processor::Breakpoint() {
  Breakpoints_++;
  if (BreakpointHook_) {
    BreakpointHook_();
  }
}

void Processor::DeadLoop() {
  if (DeadLoopHook_) {
    DeadLoopHook_();
  }
  // Nobody is there to take the machine back: end the run rather than burn a core.
  std::fprintf(stderr, "kest: the image stopped in an endless loop after a failed assertion\n");
  std::exit(EXIT_FAILURE);
}

}  // namespace kest::vm
