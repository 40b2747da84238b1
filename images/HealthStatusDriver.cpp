// HealthStatusDriver, a DXE driver. Its entry is drivers/driver-health'; the reference below
// makes both builds link it from the library.
#include "drivers/driver-health/HealthManager.h"

namespace {

[[gnu::used]] constexpr auto kEntry = HealthStatusDriverEntry;

}  // namespace
