// SleepResumeModule, a PEI module. Its entry is pei/s3-resume's; the reference below makes both
// builds link it from the library. Its file GUID is the caller id of the codes it reports.
#include "pei/lib/ReportStatusCodeLib.h"
#include "pei/s3-resume/SleepResume.h"

CONST EFI_GUID gEfiCallerIdGuid = gSleepResumeModuleFileGuid;

namespace {

[[gnu::used]] constexpr auto kEntry = SleepResumeModuleEntry;

}  // namespace
