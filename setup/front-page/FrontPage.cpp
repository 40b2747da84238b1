// The front page's package list, its handle and its reset reminder.
#include "setup/front-page/FrontPage.h"
#include "FrontPageStrings.h"
#include "Protocol/DevicePath.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/SafeString.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PopUpBox.h"
#include "support/uefi/UefiGlobals.h"

constinit EFI_HII_HANDLE gStringPackHandle = nullptr;
// The null DriverHandle matters: it makes the protocol installation in FrontPageInstall create a
// new handle. The three functions are the callbacks through which the form browser reaches this
// page.
constinit FRONT_PAGE_PRIVATE gFrontPagePrivate = {
    nullptr, nullptr, {FrontPageExtractConfig, FrontPageRouteConfig, FrontPageFormCallback}};
// Zeroed, so Initialized is FALSE and the first ConsoleModeRecordFill does its work.
constinit CONSOLE_MODE_RECORD mFrontPageConsoleMode = {};

namespace {

constexpr EFI_GUID kFrontPageVendorGuid = {
    0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}};

using ifr::Banner;
// The package is a constant with fixed banner lines. The two labels at the end have nothing
// between them: they mark the range that a form update can fill at run time, so they must stay in
// this order.
constexpr auto kForms = ifr::FormPackageArray(
    ifr::FormSet(gFrontPageFormSetGuid, STR_FRONT_PAGE_TITLE, STR_EMPTY_STRING,
                 ifr::Classes(gFrontPageFormSetGuid),
                 ifr::DefaultStore(STR_EMPTY_STRING, EFI_HII_DEFAULT_CLASS_STANDARD),
                 ifr::DefaultStore(STR_EMPTY_STRING, 0x100),
                 ifr::Form(FRONT_PAGE_FORM_ID, STR_FRONT_PAGE_TITLE,
                           Banner(STR_COMPUTER_MODEL, 1, IFR_BANNER_ALIGN_LEFT),
                           Banner(STR_CPU_MODEL, 2, IFR_BANNER_ALIGN_LEFT),
                           Banner(STR_CPU_SPEED, 2, IFR_BANNER_ALIGN_RIGHT),
                           Banner(STR_FIRMWARE_VERSION, 3, IFR_BANNER_ALIGN_LEFT),
                           Banner(STR_MEMORY_SIZE, 3, IFR_BANNER_ALIGN_RIGHT),
                           Banner(STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, IFR_BANNER_ALIGN_LEFT),
                           Banner(STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, IFR_BANNER_ALIGN_RIGHT),
                           Banner(STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, IFR_BANNER_ALIGN_LEFT),
                           Banner(STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, IFR_BANNER_ALIGN_RIGHT),
                           ifr::Label(LABEL_FRONT_PAGE_START), ifr::Label(LABEL_END))));

// Code that walks a device path steps by each node's length, so the end node must follow the
// vendor node without a gap.
struct PAGE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Lengths are stored low byte first. The vendor node has a 4-byte header and a 16-byte GUID, 20
// bytes in all, so the high byte is 0.
constinit PAGE_DEVICE_PATH mFrontPageDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kFrontPageVendorGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

}  // namespace

// The protocols come first because the package list is registered on the handle they create. If
// only the package list fails, they stay installed until FrontPageFree removes them.
BOOLEAN FrontPageInstall() {
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mFrontPageDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &gFrontPagePrivate.ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  gFrontPagePrivate.HiiHandle =
      HiiAddPackageList(&gFrontPageFormSetGuid, gFrontPagePrivate.DriverHandle, kForms.Data,
                        FrontPageStrings, nullptr);
  ASSERT(gFrontPagePrivate.HiiHandle != nullptr);
  return gFrontPagePrivate.HiiHandle != nullptr;
}

// Each part is released under its own null check and then reset, so this also works after a partly
// failed FrontPageInstall or when called twice.
VOID FrontPageFree() {
  if (gFrontPagePrivate.DriverHandle != nullptr) {
    // The protocol and interface pairs must be the same as those given at installation, or the
    // call fails.
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mFrontPageDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &gFrontPagePrivate.ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    gFrontPagePrivate.DriverHandle = nullptr;
  }
  if (gFrontPagePrivate.HiiHandle != nullptr) {
    HiiRemovePackageList(gFrontPagePrivate.HiiHandle);
    gFrontPagePrivate.HiiHandle = nullptr;
  }
  if (gHiiDriverList != nullptr) {
    FreePool(gHiiDriverList);
    gHiiDriverList = nullptr;
  }
  if (gLanguageToken != nullptr) {
    FreePool(gLanguageToken);
    gLanguageToken = nullptr;
  }
}

VOID FrontPageResetReminder() {
  // Counts characters, as StrCpyS expects; the allocations multiply it to 400 bytes.
  constexpr UINTN kLineSize = 200;
  auto *Changed = (CHAR16 *)AllocateZeroedPool(kLineSize * sizeof(CHAR16));
  auto *Press = (CHAR16 *)AllocateZeroedPool(kLineSize * sizeof(CHAR16));
  // If either line cannot be allocated, the pop-up is skipped but the reset below still takes
  // place.
  if (Changed != nullptr && Press != nullptr) {
    (VOID) StrCpyS(Changed, kLineSize, u"Configuration changed. Reset to apply it Now.");
    (VOID) StrCpyS(Press, kLineSize, u"Press ENTER to reset");
    EFI_INPUT_KEY Key = {};
    // A key other than Enter shows the box again. An error from the box ends the loop, which would
    // otherwise spin without ever reading a key.
    do {
      if (EFI_ERROR(DisplayPopUpBox(POPUP_BOX_ATTRIBUTE, &Key, Changed, Press, nullptr))) {
        break;
      }
    } while (Key.UnicodeChar != u'\r');
  }
  if (Changed != nullptr) {
    FreePool(Changed);
  }
  if (Press != nullptr) {
    FreePool(Press);
  }
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

// The record must have been filled before. In an untouched one the wanted resolution is 0 by 0,
// which no real graphics mode matches, so the result is EFI_UNSUPPORTED.
EFI_STATUS FrontPageSetConsoleMode(BOOLEAN IsSetupMode) {
  return ConsoleModeRecordApply(&mFrontPageConsoleMode, IsSetupMode);
}
