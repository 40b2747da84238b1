// Whether a PEIM or an FV image may be used: the platform's security PPI, or the section's own
// authentication status when there is none.
#include "pei/core/Services.h"

// Decides whether an image may be used. Once this descriptor is registered, SecurityPpiNotify
// records the security PPI in the private data; VerifyPeimAuthentication consults it on each call
// and judges by the authentication bits alone while none is recorded.
EFI_PEI_NOTIFY_DESCRIPTOR mSecurityNotifyList = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&gEfiPeiSecurity2PpiGuid, SecurityPpiNotify};

EFI_STATUS EFIAPI SecurityPpiNotify(EFI_PEI_SERVICES **PeiServices,
                                    EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  PEI_FOUNDATION_PRIVATE_DATA *Private =
      PrivateFromPeiServices((CONST EFI_PEI_SERVICES **)PeiServices);
  // The first PPI wins: a later notification leaves the recorded one in place.
  if (Private->SecurityPpi == nullptr) {
    Private->SecurityPpi = (EFI_PEI_SECURITY2_PPI *)Ppi;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS VerifyPeimAuthentication(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                                  EFI_PEI_FV_HANDLE VolumeHandle,
                                                  EFI_PEI_FILE_HANDLE FileHandle,
                                                  UINT32 AuthenticationStatus) {
  if (Private->SecurityPpi != nullptr) {
    BOOLEAN DeferExecution = FALSE;
    EFI_STATUS Status = Private->SecurityPpi->AuthenticationState(
        (CONST EFI_PEI_SERVICES **)&Private->ServicesPointer, Private->SecurityPpi,
        AuthenticationStatus, VolumeHandle, FileHandle, &DeferExecution);
    // A deferral outranks the PPI's own status: EFI_SUCCESS with DeferExecution TRUE still refuses
    // the image.
    return DeferExecution ? EFI_SECURITY_VIOLATION : Status;
  }
  // Signed plus not tested or test failed is refused; unsigned, or signed with neither bit, ends
  // in EFI_NOT_FOUND, which does not refuse.
  if ((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0 &&
      (AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_NOT_FOUND;
}
