// The small services that hand work to other modules' PPIs: security, boot mode, reset and
// status codes.
#pragma once

#include "pei/core/PeiMain.h"

// Declares the boot mode, status code and reset entries of the services table, along with the
// security check on images. SecurityPpiNotify and mSecurityNotifyList prepare that check: the
// notification stores the PPI that VerifyPeimAuthentication then consults.
[[nodiscard]] EFI_STATUS EFIAPI PeiGetBootMode(CONST EFI_PEI_SERVICES **PeiServices,
                                               EFI_BOOT_MODE *BootMode);
[[nodiscard]] EFI_STATUS EFIAPI PeiSetBootMode(CONST EFI_PEI_SERVICES **PeiServices,
                                               EFI_BOOT_MODE BootMode);
// Gives EFI_NOT_AVAILABLE_YET as long as no status-code PPI can be located.
[[nodiscard]] EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices,
                                                    EFI_STATUS_CODE_TYPE CodeType,
                                                    EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                    CONST EFI_GUID *CallerId,
                                                    CONST EFI_STATUS_CODE_DATA *Data);
// Gives EFI_NOT_AVAILABLE_YET when neither reset PPI is installed.
[[nodiscard]] EFI_STATUS EFIAPI PeiResetSystem(CONST EFI_PEI_SERVICES **PeiServices);
// Has no status to return, so a caller must be ready for control to come back, as it does without
// a Reset2 PPI.
VOID EFIAPI PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            VOID *ResetData);

[[nodiscard]] EFI_STATUS EFIAPI SecurityPpiNotify(EFI_PEI_SERVICES **PeiServices,
                                                  EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                  VOID *Ppi);
// EFI_SECURITY_VIOLATION refuses the image; every other result lets it run.
[[nodiscard]] EFI_STATUS VerifyPeimAuthentication(PEI_FOUNDATION_PRIVATE_DATA *Private,
                                                  EFI_PEI_FV_HANDLE VolumeHandle,
                                                  EFI_PEI_FILE_HANDLE FileHandle,
                                                  UINT32 AuthenticationStatus);

// A single entry that also ends its own list.
extern EFI_PEI_NOTIFY_DESCRIPTOR mSecurityNotifyList;
