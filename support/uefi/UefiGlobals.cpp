// The image-wide globals and the entry step that sets them.
#include "support/uefi/UefiGlobals.h"

#include "support/base/debug/Debug.h"

// Keeps the image handle and the firmware tables for the whole image; they are null until
// UefiImageInitialize runs, so it must precede any use of them.
constinit EFI_HANDLE gImageHandle = nullptr;
constinit EFI_SYSTEM_TABLE *gST = nullptr;
constinit EFI_BOOT_SERVICES *gBS = nullptr;
constinit EFI_RUNTIME_SERVICES *gRT = nullptr;

VOID UefiImageInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ASSERT(ImageHandle != nullptr);
  ASSERT(SystemTable != nullptr);
  gImageHandle = ImageHandle;
  gST = SystemTable;
  // Reached when the assertion returns; gBS and gRT then keep their earlier values.
  if (SystemTable == nullptr) {
    return;
  }
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  ASSERT(gBS != nullptr);
  ASSERT(gRT != nullptr);
}
