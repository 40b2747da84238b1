// A test image, not a deliverable: shows a pop-up on the console and ends when a key closes it.
#include "Uefi/SystemTable.h"
#include "support/uefi/PopUpBox.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Read through a table of addresses, so the image carries base relocations like every real one.
constinit const CHAR16 *const mLines[] = {u"Kest pop-up test", u"", u"Press Y to close this box."};
constinit volatile UINTN mFirstLine = 0;

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI PopUpTestImageMain(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  if (gST->ConOut == nullptr || gST->ConIn == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_INPUT_KEY Key = {};
  UINTN First = mFirstLine;
  EFI_STATUS Status =
      DisplayPopUpBox(&Key, mLines[First], mLines[First + 1], mLines[First + 2], nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The key that closed the box decides the status, so a test sees that it arrived.
  return Key.UnicodeChar == u'y' || Key.UnicodeChar == u'Y' ? EFI_SUCCESS : EFI_ABORTED;
}
