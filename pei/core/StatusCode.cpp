// The status-code service: forwarded to the status-code PPI once the router installed it.
#include "Ppi/StatusCode.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"

// Passes a status code with its arguments unchanged to the installed status-code PPI and returns
// that PPI's result, or EFI_NOT_AVAILABLE_YET when there is none.
EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices,
                                      EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                      UINT32 Instance, CONST EFI_GUID *CallerId,
                                      CONST EFI_STATUS_CODE_DATA *Data) {
  EFI_PEI_PROGRESS_CODE_PPI *StatusCodePpi = nullptr;
  // Looked up on each call, so a PPI installed later is picked up without any notification.
  if (EFI_ERROR(PeiLocatePpi(PeiServices, &gEfiPeiStatusCodePpiGuid, 0, nullptr,
                             (VOID **)&StatusCodePpi))) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return StatusCodePpi->ReportStatusCode(PeiServices, CodeType, Value, Instance, CallerId, Data);
}
