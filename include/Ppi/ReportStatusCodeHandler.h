// The handler-registration PPI of the status-code router: listeners that every reported status
// code is passed to (PI 1.8, volume 1, 6.3.6).
#pragma once

#include "Pi/PeiServices.h"
#include "Protocol/StatusCode.h"

inline constexpr EFI_GUID gEfiPeiRscHandlerPpiGuid = {
    0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}};

// A listener; its result is ignored.
using EFI_PEI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                          EFI_STATUS_CODE_TYPE Type,
                                                          EFI_STATUS_CODE_VALUE Value,
                                                          UINT32 Instance, CONST EFI_GUID *CallerId,
                                                          CONST EFI_STATUS_CODE_DATA *Data);

using EFI_PEI_RSC_HANDLER_REGISTER = EFI_STATUS(EFIAPI *)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
using EFI_PEI_RSC_HANDLER_UNREGISTER = EFI_STATUS(EFIAPI *)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

struct EFI_PEI_RSC_HANDLER_PPI {
  [[nodiscard]] EFI_PEI_RSC_HANDLER_REGISTER Register;
  [[nodiscard]] EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 16);
