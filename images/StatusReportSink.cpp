// StatusReportSink, a PEI module. Its entry is pei/status-code's; the reference below makes both
// builds link it from the library.
#include "pei/status-code/StatusReportSink.h"

namespace {

[[gnu::used]] constexpr auto kEntry = StatusReportSinkEntry;

}  // namespace
