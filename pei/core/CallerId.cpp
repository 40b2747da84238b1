// The foundation's own file GUID, the caller id of the status codes it reports.
#include "pei/lib/ReportStatusCodeLib.h"

CONST EFI_GUID gEfiCallerIdGuid = {
    0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}};
