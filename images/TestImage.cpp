// A test image, not a deliverable: proves both toolchains, the loaders and the checker.
#include "support/base/Debug.h"

namespace {

struct GREETING {
  UINT32 Level;
  const CHAR8 *Text;
};

// A table of addresses, so the image carries base relocations like every real one.
constinit const GREETING mGreetings[] = {
    {DEBUG_LEVEL_INFO, "KestTestImage: started, status %r\n"},
    {DEBUG_LEVEL_VERBOSE, "KestTestImage: never printed\n"},
};

}  // namespace

IMAGE_ENTRY UINTN EFIAPI TestImageMain(VOID *ImageHandle, VOID *SystemTable) {
  for (const GREETING &Greeting : mGreetings) {
    DebugLog(Greeting.Level, Greeting.Text, RETURN_SUCCESS);
  }
  return RETURN_SUCCESS;
}
