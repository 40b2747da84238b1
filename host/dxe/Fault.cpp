// Stopping the run on a platform misuse.
#include "host/dxe/Fault.h"

#include <cstdio>
#include <cstdlib>

namespace kest::dxe {

void PlatformFault(const char *Message) {
  std::fprintf(stderr, "kest: %s\n", Message);
  std::fflush(nullptr);
  std::abort();
}

}  // namespace kest::dxe
