// The jump into a loaded PEIM in the host build: the host platform runs the native module of
// the file, since the loaded PE32+ code cannot run inside a Linux process.
#include "host/pei/NativePeimLink.h"
#include "pei/core/PeimEntry.h"

EFI_STATUS CallPeimEntryPoint(EFI_PHYSICAL_ADDRESS EntryPoint, EFI_PEI_FILE_HANDLE FileHandle,
                              CONST EFI_PEI_SERVICES **PeiServices) {
  return KestPeiCallPeimEntry(EntryPoint, FileHandle, PeiServices);
}

// The copy's code is the running module's: the native main routine runs as the copy would.
VOID CallCoreMain(PEI_CORE_MAIN Copy, PEI_CORE_MAIN Running,
                  CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                  PEI_FOUNDATION_PRIVATE_DATA *OldCoreData) {
  Running(SecCoreData, PpiList, OldCoreData);
}
