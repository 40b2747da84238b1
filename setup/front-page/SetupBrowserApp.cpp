// SetupBrowserApp's entry: the pages built, the setup console mode, the front page handed to
// the form browser once, and everything torn down again in the reverse order.
#include "FrontPageStrings.h"
#include "Protocol/BootLogo.h"
#include "Protocol/FormBrowser2.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/boot-manager-lib/Connect.h"
#include "setup/boot-manager-page/BootManager.h"
#include "setup/device-manager-page/DeviceManager.h"
#include "setup/file-explorer/FileExplorer.h"
#include "setup/front-page/FrontPage.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/StatusCode.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr EFI_GUID kSetupStringPackageGuid = {
    0x136A3048, 0x752A, 0x4BF6, {0xA7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xED}};

// Progress codes: user setup entered, then waiting for the user's input.
constexpr EFI_STATUS_CODE_VALUE kSetupEntered = 0x03050007;
constexpr EFI_STATUS_CODE_VALUE kSetupWaitingForInput = 0x03050006;

// The boot logo, when the platform shows one, gives way to the pages.
VOID ClearBootLogo() {
  auto *Logo = (EFI_BOOT_LOGO_PROTOCOL *)LocateProtocolInterface(&gEfiBootLogoProtocolGuid);
  if (Logo != nullptr) {
    (VOID) Logo->SetBootLogo(Logo, nullptr, 0, 0, 0, 0);
  }
}

// The explorer's page carries the application's own file GUID in its device path.
VOID FileExplorerConstruct() { FileExplorerInit(&gEfiCallerIdGuid); }

// The pages the application carries, built in this order and destroyed in the reverse one.
struct SETUP_PAGE {
  VOID (*Construct)();
  VOID (*Destroy)();
};
constexpr SETUP_PAGE kPages[] = {
    {FileExplorerConstruct, FileExplorerTeardown},
    {DeviceManagerConstruct, DeviceManagerDestroy},
    {BootManagerConstruct, BootManagerDestroy},
    {BootMaintConstruct, BootMaintDestroy},
};

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI SetupBrowserAppEntry(EFI_HANDLE ImageHandle,
                                                     EFI_SYSTEM_TABLE *SystemTable) {
  UefiImageInitialize(ImageHandle, SystemTable);
  DevicePathUtilitiesInitialize();
  for (const SETUP_PAGE &Page : kPages) {
    Page.Construct();
  }
  ConsoleModeRecordFill(&mFrontPageConsoleMode);
  (VOID) gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  if (gST->ConOut != nullptr) {
    (VOID) gST->ConOut->ClearScreen(gST->ConOut);
  }

  gStringPackHandle =
      HiiAddPackageList(&kSetupStringPackageGuid, ImageHandle, FrontPageStrings, nullptr);
  ASSERT(gStringPackHandle != nullptr);
  (VOID) FrontPageSetConsoleMode(TRUE);
  (VOID) ReportPlainStatusCode(EFI_PROGRESS_CODE, kSetupEntered);
  BootManagerConnectAll();
  BootManagerRefreshAllBootOptions();
  ClearBootLogo();

  BOOLEAN ResetRequired = FALSE;
  auto *Browser =
      (EFI_FORM_BROWSER2_PROTOCOL *)LocateProtocolInterface(&gEfiFormBrowser2ProtocolGuid);
  if (Browser != nullptr && FrontPageInstall()) {
    FrontPageUpdateBanner();
    FrontPageBuildForm();
    (VOID) ReportPlainStatusCode(EFI_PROGRESS_CODE, kSetupWaitingForInput);
    EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status =
        Browser->SendForm(Browser, &gFrontPagePrivate.HiiHandle, 1,
                          (EFI_GUID *)&gFrontPageFormSetGuid, 0, nullptr, &ActionRequest);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR, "[FrontPage] the form browser ended with %r\n", Status));
    }
    ResetRequired = ActionRequest == EFI_BROWSER_ACTION_REQUEST_RESET;
  }
  FrontPageFree();
  if (gLanguageString != nullptr) {
    FreePool(gLanguageString);
    gLanguageString = nullptr;
  }
  if (ResetRequired) {
    FrontPageResetReminder();
  }
  (VOID) FrontPageSetConsoleMode(FALSE);
  HiiRemovePackageList(gStringPackHandle);
  gStringPackHandle = nullptr;
  for (UINTN Index = sizeof(kPages) / sizeof(kPages[0]); Index > 0; Index--) {
    kPages[Index - 1].Destroy();
  }
  return EFI_SUCCESS;
}
