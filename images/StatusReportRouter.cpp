// StatusReportRouter, a PEI module. Its entry is pei/status-code's; the reference below makes both
// builds link it from the library.
#include "pei/status-code/StatusReportRouter.h"

namespace {

[[gnu::used]] constexpr auto kEntry = StatusReportRouterEntry;

}  // namespace
