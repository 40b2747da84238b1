// ConfigDatabaseModule, a PEI module. Its entry is pei/pcd's; the reference below makes both
// builds link it from the library.
#include "pei/pcd/ConfigDatabaseModule.h"

namespace {

[[gnu::used]] constexpr auto kEntry = ConfigDatabaseModuleEntry;

}  // namespace
