// Where the foundation's status-code service forwards to (PI 1.8, volume 1, 6.10).
#pragma once

#include "Pi/PeiServices.h"

inline constexpr EFI_GUID gEfiPeiStatusCodePpiGuid = {
    0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}};

struct EFI_PEI_PROGRESS_CODE_PPI {
  [[nodiscard]] EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_PEI_PROGRESS_CODE_PPI) == 8);
