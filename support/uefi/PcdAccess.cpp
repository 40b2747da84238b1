// Configuration-database access over the DXE service.
#include "support/uefi/PcdAccess.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constinit PCD_SERVICE_PROTOCOL *mPcd = nullptr;

}  // namespace

PCD_SERVICE_PROTOCOL *LocatePcdService() {
  if (mPcd == nullptr) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&gPcdServiceProtocolGuid, nullptr, &Interface);
    ASSERT_EFI_ERROR(Status);
    mPcd = EFI_ERROR(Status) ? nullptr : (PCD_SERVICE_PROTOCOL *)Interface;
    // clang-format off
    ASSERT(mPcd != ((void *) 0));
    // clang-format on
  }
  return mPcd;
}

// Without the service (the shell's assertion returns) a read gives 0 and a write fails.
UINT32 LibPcdGet32(UINTN TokenNumber) {
  PCD_SERVICE_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->Get32(TokenNumber) : 0;
}

[[nodiscard]] EFI_STATUS LibPcdSet32(UINTN TokenNumber, UINT32 Value) {
  PCD_SERVICE_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->Set32(TokenNumber, Value) : EFI_NOT_FOUND;
}

BOOLEAN LibPcdGetBool(UINTN TokenNumber) {
  PCD_SERVICE_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->GetBool(TokenNumber) : FALSE;
}

UINT16 LibPcdGet16(UINTN TokenNumber) {
  PCD_SERVICE_PROTOCOL *Pcd = LocatePcdService();
  return Pcd != nullptr ? Pcd->Get16(TokenNumber) : 0;
}
