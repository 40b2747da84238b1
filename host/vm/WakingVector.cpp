// The waking-vector jump and the data-segment loads of an S3 resume on the simulated machine.
#include "host/vm/WakingVector.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/vm/WakingVectorLink.h"

namespace kest::vm {
namespace {

// Records the end of an S3 resume in two process-wide variables: the last data selector and an
// optional hook. The image code calls the extern "C" functions, and an observer reads the selector
// or receives the whole entry state through the hook, which must be set before the jump.
uint16_t gDataSelector = 0;
std::function<void(const WakingVectorEntry &)> gHook;

}  // namespace

uint16_t DataSegmentSelector() { return gDataSelector; }

void OnWakingVector(std::function<void(const WakingVectorEntry &)> Hook) {
  gHook = std::move(Hook);
}

}  // namespace kest::vm

extern "C" VOID KestVmLoadDataSegments(UINT16 Selector) { kest::vm::gDataSelector = Selector; }

extern "C" VOID KestVmEnterWakingVector(UINT32 Bits, UINT64 Vector, UINT16 CodeSelector,
                                        UINT16 DataSelector, UINT64 StackTop, BOOLEAN Paging,
                                        BOOLEAN InterruptsEnabled, UINT16 GdtLimit,
                                        UINT64 GdtBase) {
  // Stored before the hook runs, so DataSegmentSelector already gives the new selector inside it.
  kest::vm::gDataSelector = DataSelector;
  kest::vm::WakingVectorEntry Entry = {Bits,
                                       Vector,
                                       CodeSelector,
                                       DataSelector,
                                       StackTop,
                                       Paging != FALSE,
                                       InterruptsEnabled != FALSE,
                                       GdtLimit,
                                       GdtBase};
  // A hook that jumps away skips the exit below; one that returns falls through to it, which keeps
  // this function from returning to the firmware.
  if (kest::vm::gHook) {
    kest::vm::gHook(Entry);
  }
  std::fprintf(stderr, "kest: the firmware entered the %u-bit waking vector 0x%llx\n", Bits,
               (unsigned long long)Vector);
  std::exit(EXIT_SUCCESS);
}
