// The reset services: forwarded to the platform's reset PPIs.
#include "Ppi/Reset.h"
#include "Ppi/Reset2.h"
#include "pei/core/Ppi.h"
#include "pei/core/Services.h"
#include "pei/lib/PeiServicesTablePointer.h"
#include "pei/lib/ReportStatusCodeLib.h"

namespace {

// Forwards a reset request to whichever reset PPI is installed, looking it up again on every call.
// PeiResetSystem tries PeiResetSystem2 first and turns to the older PPI only if that call comes
// back; each failed lookup reports an error status code.
inline constexpr EFI_STATUS_CODE_TYPE RESET_NOT_AVAILABLE_TYPE = EFI_ERROR_CODE | EFI_ERROR_MINOR;

}  // namespace

VOID EFIAPI PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            VOID *ResetData) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  EFI_PEI_RESET2_PPI *Reset2 = nullptr;
  if (!EFI_ERROR(PeiLocatePpi(PeiServices, &gEfiPeiReset2PpiGuid, 0, nullptr, (VOID **)&Reset2))) {
    Reset2->ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
    return;
  }
  (VOID) ReportPeiStatusCode(RESET_NOT_AVAILABLE_TYPE, PEI_CORE_EC_RESET_NOT_AVAILABLE);
}

EFI_STATUS EFIAPI PeiResetSystem(CONST EFI_PEI_SERVICES **PeiServices) {
  // A cold reset without data, since this service takes no reset type. Control goes on from here
  // when no Reset2 PPI is found or its ResetSystem returns.
  PeiResetSystem2(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  EFI_PEI_RESET_PPI *Reset = nullptr;
  if (!EFI_ERROR(PeiLocatePpi(PeiServices, &gEfiPeiResetPpiGuid, 0, nullptr, (VOID **)&Reset))) {
    return Reset->ResetSystem(PeiServices);
  }
  (VOID) ReportPeiStatusCode(RESET_NOT_AVAILABLE_TYPE, PEI_CORE_EC_RESET_NOT_AVAILABLE);
  return EFI_NOT_AVAILABLE_YET;
}
