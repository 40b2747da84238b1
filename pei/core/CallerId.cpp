// The foundation's own file GUID, the caller id of the status codes it reports.
#include "images/FileGuids.h"
#include "pei/lib/ReportStatusCodeLib.h"

CONST EFI_GUID gEfiCallerIdGuid = gEarlyPhaseCoreFileGuid;
