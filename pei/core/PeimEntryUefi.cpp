// The jump into a loaded PEIM in the uefi build: its entry point is called where it was loaded.
#include "pei/core/PeimEntry.h"

EFI_STATUS CallPeimEntryPoint(EFI_PHYSICAL_ADDRESS EntryPoint, EFI_PEI_FILE_HANDLE FileHandle,
                              CONST EFI_PEI_SERVICES **PeiServices) {
  return ((EFI_PEIM_ENTRY_POINT2)(UINTN)EntryPoint)(FileHandle, PeiServices);
}

VOID CallCoreMain(PEI_CORE_MAIN Copy, PEI_CORE_MAIN Running,
                  CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                  PEI_FOUNDATION_PRIVATE_DATA *OldCoreData) {
  Copy(SecCoreData, PpiList, OldCoreData);
}
