// A test image, not a deliverable: reads configuration tokens as DXE images do, through the
// support library and the service protocol, and logs what it finds.
#include "Protocol/PiPcd.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/PcdAccess.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Formats in a table of addresses, so the image carries base relocations like every real one.
constinit const CHAR8 *const mFormats[] = {
    "PcdTestImage: token 10 = %u, token 18 = 0x%lx\n",
    "PcdTestImage: token 29 = %u, token 30 = %u\n",
    "PcdTestImage: token 26 = %a (%u bytes)\n",
    "PcdTestImage: token 36 = %u\n",
    "PcdTestImage: set token 34: %r, now %u\n",
    "PcdTestImage: token 34 = %u, token 35 = %u\n",
};

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI PcdTestImageMain(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  const CHAR8 *const *volatile Formats = mFormats;
  PCD_SERVICE_PROTOCOL *Pcd = LocatePcdService();
  if (Pcd == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A PEI token, DXE tokens, a buffer and the variable-backed boot time-out.
  DebugLog(DEBUG_LEVEL_INFO, Formats[0], Pcd->Get32(10), Pcd->Get64(18));
  DebugLog(DEBUG_LEVEL_INFO, Formats[1], LibPcdGet32(29), LibPcdGet32(30));
  DebugLog(DEBUG_LEVEL_INFO, Formats[2], (CHAR8 *)Pcd->GetPtr(26), (UINT32)Pcd->GetSize(26));
  DebugLog(DEBUG_LEVEL_INFO, Formats[3], Pcd->Get16(36));
  // The video resolution, as the drivers started before left it.
  DebugLog(DEBUG_LEVEL_INFO, Formats[5], LibPcdGet32(34), LibPcdGet32(35));
  EFI_STATUS Status = LibPcdSet32(34, 1024);
  DebugLog(DEBUG_LEVEL_INFO, Formats[4], Status, LibPcdGet32(34));
  return EFI_SUCCESS;
}
