// The PPI database: installed PPIs and the two kinds of notification.
#pragma once

#include "pei/core/PeiMain.h"

[[nodiscard]] EFI_STATUS EFIAPI PeiInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                              CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
[[nodiscard]] EFI_STATUS EFIAPI PeiReInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
[[nodiscard]] EFI_STATUS EFIAPI PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices,
                                             CONST EFI_GUID *Guid, UINTN Instance,
                                             EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
[[nodiscard]] EFI_STATUS EFIAPI PeiNotifyPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                             CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

// With Single TRUE only the first descriptor is taken, whatever its end-of-list flag.
[[nodiscard]] EFI_STATUS InstallPpiList(CONST EFI_PEI_SERVICES **PeiServices,
                                        CONST EFI_PEI_PPI_DESCRIPTOR *PpiList, BOOLEAN Single);
[[nodiscard]] EFI_STATUS RegisterNotifyList(CONST EFI_PEI_SERVICES **PeiServices,
                                            CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList,
                                            BOOLEAN Single);
// Calls each notify of [NotifyStart, NotifyEnd) of the table of NotifyType once for every PPI
// of [PpiStart, PpiEnd) with its GUID.
VOID ProcessNotifyForNewPpis(PEI_FOUNDATION_PRIVATE_DATA *Private, UINTN NotifyType, UINTN PpiStart,
                             UINTN PpiEnd, UINTN NotifyStart, UINTN NotifyEnd);
// Runs the dispatch notifications not yet matched, until both tables are caught up.
VOID ProcessDispatchNotifies(PEI_FOUNDATION_PRIVATE_DATA *Private);
