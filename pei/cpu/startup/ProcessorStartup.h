// ProcessorStartupModule: its entry asks to be called once permanent memory exists; the call
// then maps memory, installs the exception handlers, starts every processor, records their
// self-test results and publishes the MP services PPIs.
#pragma once

#include "Pi/PeiServices.h"

IMAGE_ENTRY EFI_STATUS EFIAPI ProcessorStartupModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                          CONST EFI_PEI_SERVICES **PeiServices);
[[nodiscard]] EFI_STATUS EFIAPI StartProcessorsOnMemoryDiscovered(
    EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);
