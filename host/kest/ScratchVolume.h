// The scratch directory `kest shell` gives as FS0: when no drive is named: made at start and
// removed when kest ends, at exit and when a signal ends it.
#pragma once

#include <string>

namespace kest::program {

// Makes the directory under $TMPDIR (else /tmp) and registers its removal at exit; throws
// Failure when it cannot be made.
std::string MakeScratchVolume();
// From now on SIGINT and SIGTERM remove the directory before they end kest as they would have
// (a handler installed before, such as the terminal's restore, still runs after).
void RemoveScratchVolumeOnSignals();

}  // namespace kest::program
