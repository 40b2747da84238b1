// ProcessorStartupModule, a PEI module. Its entry is pei/cpu's; the reference below makes both
// builds link it from the library.
#include "pei/cpu/startup/ProcessorStartup.h"
#include "pei/lib/ReportStatusCodeLib.h"

// The module's own file GUID, the caller of the status codes it reports.
CONST EFI_GUID gEfiCallerIdGuid = {
    0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}};

namespace {

[[gnu::used]] constexpr auto kEntry = ProcessorStartupModuleEntry;

}  // namespace
