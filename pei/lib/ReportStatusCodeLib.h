// Status-code reporting of a PEI module through the foundation's ReportStatusCode service.
#pragma once

#include "Pi/PeiServices.h"

// The reporting image's own file GUID; each image defines it.
extern CONST EFI_GUID gEfiCallerIdGuid;

// The worker asks this before it passes on an error code; progress codes have no such switch.
BOOLEAN PeiErrorCodeReportEnabled();
BOOLEAN PeiDebugCodeReportEnabled();
// Returns EFI_UNSUPPORTED when the kind of code is not enabled. A missing listener counts as
// success.
[[nodiscard]] EFI_STATUS ReportPeiStatusCodeWorker(EFI_STATUS_CODE_TYPE Type,
                                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                   CONST EFI_GUID *CallerId,
                                                   CONST EFI_STATUS_CODE_DATA *Data);
// Reports as instance 0 under gEfiCallerIdGuid, without extended data.
[[nodiscard]] EFI_STATUS ReportPeiStatusCode(EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value);
// Data may be at most 8 bytes long; a larger DataSize gives EFI_INVALID_PARAMETER and nothing is
// reported.
[[nodiscard]] EFI_STATUS ReportPeiStatusCodeWithData(EFI_STATUS_CODE_TYPE Type,
                                                     EFI_STATUS_CODE_VALUE Value, CONST VOID *Data,
                                                     UINTN DataSize);
[[nodiscard]] EFI_STATUS ReportPeiProgressCodeWithData(EFI_STATUS_CODE_VALUE Value,
                                                       CONST VOID *Data, UINTN DataSize);
