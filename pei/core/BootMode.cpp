// The boot-mode services: the BootMode field of the hand-off HOB.
#include "pei/core/Services.h"

EFI_STATUS EFIAPI PeiGetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = PrivateFromPeiServices(PeiServices)->HobList->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiSetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  PrivateFromPeiServices(PeiServices)->HobList->BootMode = BootMode;
  return EFI_SUCCESS;
}
