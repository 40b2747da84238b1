// The platform's verdict on a PEIM or firmware volume image (PI 1.8, volume 1, 6.4).
#pragma once

#include "Pi/PeiServices.h"

// Describes the call that judges an image from its authentication status and its volume and file
// handles. The answer has two parts, the returned status and DeferExecution, so a caller must look
// at the flag as well.
inline constexpr EFI_GUID gEfiPeiSecurity2PpiGuid = {
    0xDCD0BE23, 0x9586, 0x40F4, {0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE}};

struct EFI_PEI_SECURITY2_PPI;

using EFI_PEI_SECURITY_AUTHENTICATION_STATE =
    EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_SECURITY2_PPI *This,
                         UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                         EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN *DeferExecution);

struct EFI_PEI_SECURITY2_PPI {
  [[nodiscard]] EFI_PEI_SECURITY_AUTHENTICATION_STATE AuthenticationState;
};
static_assert(sizeof(EFI_PEI_SECURITY2_PPI) == 8);
