// Ipv4StackDriver, a DXE driver. Its entry is network/ipv4's; the reference below makes both
// builds link it from the library.
#include "network/ipv4/Ip4Driver.h"

namespace {

[[gnu::used]] constexpr auto kEntry = Ip4DriverEntryPoint;

}  // namespace
