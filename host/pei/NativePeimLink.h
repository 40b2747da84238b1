// The call that host-build PEI foundation code makes into the host platform in place of the
// jump into a loaded PEIM.
#pragma once

#include "Pi/PeiServices.h"

extern "C" {
// Runs the native module registered for the file's name; a file without one has no code that
// can run here, which ends the run (host/pei/NativePeims.h).
[[nodiscard]] EFI_STATUS KestPeiCallPeimEntry(EFI_PHYSICAL_ADDRESS EntryPoint,
                                              EFI_PEI_FILE_HANDLE FileHandle,
                                              CONST EFI_PEI_SERVICES **PeiServices);
}
