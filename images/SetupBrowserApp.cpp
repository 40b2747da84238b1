// SetupBrowserApp, the setup application. Its entry is setup/front-page's; the reference below
// makes both builds link it from the library.
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/front-page/FrontPage.h"
#include "support/uefi/StatusCode.h"

// The application's firmware-volume file name: the boot manager menu.
CONST EFI_GUID gEfiCallerIdGuid = gBootManagerMenuFileGuid;

namespace {

[[gnu::used]] constexpr auto kEntry = SetupBrowserAppEntry;

}  // namespace
