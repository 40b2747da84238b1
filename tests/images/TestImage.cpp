// A test image, not a deliverable: proves both toolchains, the loaders and the checker.
#include "Uefi/SystemTable.h"
#include "support/base/debug/Debug.h"

namespace {

struct MESSAGE {
  UINT32 Level;
  const CHAR8 *Format;
};

// A table of addresses, so the image carries base relocations like every real one.
constinit const MESSAGE mMessages[] = {
    {DEBUG_LEVEL_INFO, "KestTestImage: started\n"},
    {DEBUG_LEVEL_VERBOSE, "KestTestImage: never printed\n"},
    {DEBUG_LEVEL_INFO, "KestTestImage: status %r\n"},
};

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI TestImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  for (const MESSAGE &Message : mMessages) {
    DebugLog(Message.Level, Message.Format, RETURN_SUCCESS);
  }
  return RETURN_SUCCESS;
}
