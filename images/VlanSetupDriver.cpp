// VlanSetupDriver, a DXE driver. Its entry is network/vlan-config's; the reference below makes
// both builds link it from the library.
#include "network/vlan-config/VlanConfigNv.h"

namespace {

[[gnu::used]] constexpr auto kEntry = VlanConfigDriverEntryPoint;

}  // namespace
