// ConfigDatabaseDriver, a DXE driver. Its entry is drivers/pcd's; the reference below makes both
// builds link it from the library.
#include "drivers/pcd/ConfigDatabaseDriver.h"

namespace {

[[gnu::used]] constexpr auto kEntry = ConfigDatabaseDriverEntry;

}  // namespace
