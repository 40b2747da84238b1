// VmPlatformInit, a PEI module. Its entry is pei/platform's; the reference below makes both
// builds link it from the library.
#include "pei/platform/Platform.h"

namespace {

[[gnu::used]] constexpr auto kEntry = VmPlatformInitEntry;

}  // namespace
