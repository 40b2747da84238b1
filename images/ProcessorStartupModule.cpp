// ProcessorStartupModule, a PEI module. Its entry is pei/cpu's; the reference below makes both
// builds link it from the library.
#include "images/FileGuids.h"
#include "pei/cpu/startup/ProcessorStartup.h"
#include "pei/lib/ReportStatusCodeLib.h"

// The module's own file GUID, the caller of the status codes it reports.
CONST EFI_GUID gEfiCallerIdGuid = gProcessorStartupModuleFileGuid;

namespace {

[[gnu::used]] constexpr auto kEntry = ProcessorStartupModuleEntry;

}  // namespace
