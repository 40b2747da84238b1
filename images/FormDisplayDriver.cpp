// FormDisplayDriver, a DXE driver. Its entry is drivers/display-engine's; the reference below
// makes both builds link it from the library.
#include "drivers/display-engine/FormDisplay.h"

namespace {

[[gnu::used]] constexpr auto kEntry = FormDisplayDriverEntry;

}  // namespace
