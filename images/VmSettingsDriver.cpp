// VmSettingsDriver, a DXE driver. Its entry is drivers/platform-settings'; the reference below
// makes both builds link it from the library.
#include "drivers/platform-settings/VmSettings.h"

namespace {

[[gnu::used]] constexpr auto kEntry = VmSettingsDriverEntry;

}  // namespace
