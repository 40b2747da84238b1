// IscsiInitiatorDriver, a DXE driver. Its entry is network/iscsi's; the reference below makes
// both builds link it from the library.
#include "network/iscsi/IScsiDriver.h"

namespace {

[[gnu::used]] constexpr auto kEntry = IScsiDriverEntry;

}  // namespace
