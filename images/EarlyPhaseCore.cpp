// EarlyPhaseCore, the PEI foundation. Its entry, EarlyPhaseCoreEntry, is pei/core's; the
// reference below makes both builds link it from the library.
#include "pei/core/EarlyPhaseCore.h"

namespace {

[[gnu::used]] constexpr auto kEntry = EarlyPhaseCoreEntry;

}  // namespace
