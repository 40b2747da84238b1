// A test image that logs a line and then faults, for what kest keeps of a crashed run.
#include "Uefi/SystemTable.h"
#include "support/base/debug/Debug.h"

IMAGE_ENTRY EFI_STATUS EFIAPI CrashTestImageMain(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable) {
  DebugLog(DEBUG_LEVEL_INFO, "CrashTestImage: about to fault\n");
  // A store through a pointer the compiler cannot see through, to a page that is never mapped.
  UINT32 *volatile Nowhere = reinterpret_cast<UINT32 *>(UINTN(16));
  *Nowhere = 1;
  return EFI_SUCCESS;
}
