// SetupBrowserApp, the setup application. Its entry is setup/front-page's; the reference below
// makes both builds link it from the library.
#include "setup/front-page/FrontPage.h"
#include "support/uefi/StatusCode.h"

// The application's firmware-volume file name: the boot manager menu.
CONST EFI_GUID gEfiCallerIdGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

namespace {

[[gnu::used]] constexpr auto kEntry = SetupBrowserAppEntry;

}  // namespace
