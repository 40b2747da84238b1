// The boot manager page's form set, its handle and its callback: the list built when the form
// opens, the chosen option booted in the boot console mode.
#include "BootManagerStrings.h"
#include "Protocol/FormBrowserExtension.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/boot-manager-page/BootManager.h"
#include "setup/front-page/FrontPage.h"
#include "setup/front-page/SetupPageHandle.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

// Publishes the boot manager's form set and answers the browser's callbacks for it. When the form
// opens, the callback refreshes the boot options, groups them and builds the list; when an entry
// changes, it hands the question id to BootChosen, which boots the matching option. The HII handle
// kept here is what the list builder and the string lookups work on, so BootManagerConstruct must
// run before either. The console mode record is filled there as well and is applied around each
// boot.
constinit BOOT_MANAGER_PRIVATE gBootManagerPrivate = {
    nullptr, nullptr, {FrontPageExtractConfig, FrontPageRouteConfig, BootManagerUiCallback}};

namespace {

constexpr EFI_GUID kBootManagerFormSetGuid = {
    0x847BC3FE, 0xB974, 0x446D, {0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B}};
// Identifies the page's device path, while the GUID above identifies the form set inside the page.
constexpr EFI_GUID kBootManagerVendorGuid = {
    0x1DDDBE15, 0x481D, 0x4D2B, {0x82, 0x77, 0xB1, 0x91, 0xEA, 0xF6, 0x65, 0x25}};

// The two labels stand side by side with nothing between them: BootManagerBuildList puts its
// entries there and finds the place by the same label numbers. The action under the always-true
// condition is not displayed, but its callback flag gives the browser a question to report when
// the form opens.
constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    kBootManagerFormSetGuid, STR_BOOT_MANAGER_TITLE, STR_BOOT_MANAGER_HELP,
    ifr::Classes(gFrontPageClassGuid),
    ifr::DefaultStore(STR_LAST_STRING, EFI_HII_DEFAULT_CLASS_STANDARD),
    ifr::DefaultStore(STR_LAST_STRING, 0x100),
    ifr::Form(
        BOOT_MANAGER_FORM_ID, STR_BOOT_MANAGER_TITLE, ifr::Subtitle(STR_LAST_STRING),
        ifr::Subtitle(STR_BOOT_MANAGER_MENU), ifr::Subtitle(STR_LAST_STRING),
        ifr::SuppressIf(ifr::True(), ifr::Action({BOOT_MANAGER_LIST_KEY, 0, 0, STR_LAST_STRING,
                                                  STR_LAST_STRING, EFI_IFR_FLAG_CALLBACK},
                                                 0)),
        ifr::Label(LABEL_BOOT_OPTION), ifr::Label(LABEL_BOOT_OPTION_END),
        ifr::Subtitle(STR_LAST_STRING), ifr::Subtitle(STR_HELP_FOOTER))));

constinit SETUP_PAGE_DEVICE_PATH mBootManagerDevicePath =
    SetupPageDevicePath(kBootManagerVendorGuid);

// Empty until BootManagerConstruct fills it, which has to happen before a mode is applied from it.
constinit CONSOLE_MODE_RECORD mBootManagerConsoleMode = {};

// The chosen option, found in a fresh listing by the number its question stood for: the order
// may have changed since the list was built (an application started from here can change it).
VOID BootChosen(EFI_QUESTION_ID QuestionId) {
  UINT16 Number = 0;
  if (!BootManagerListedNumber(QuestionId, &Number)) {
    return;
  }
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BootManagerGetLoadOptions(&Count);
  BM_LOAD_OPTION *Chosen = nullptr;
  // Compares option numbers, not positions. If the option has disappeared since the list was
  // built, Chosen stays null and nothing is booted, though the screen is still cleared.
  for (UINTN Index = 0; Index < Count && Chosen == nullptr; Index++) {
    if (Options[Index].OptionNumber == Number) {
      Chosen = &Options[Index];
    }
  }
  (VOID) gST->ConOut->SetAttribute(gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  (VOID) gST->ConOut->ClearScreen(gST->ConOut);
  auto *Extension = (FORM_BROWSER_EXTENSION_PROTOCOL *)LocateProtocolInterface(
      &gFormBrowserExtensionProtocolGuid);
  // Asked before the boot, because a started operating system does not come back here.
  if (Extension != nullptr && Extension->IsResetRequired()) {
    FrontPageResetReminder();
  }
  if (Chosen != nullptr) {
    (VOID) BootManagerPageSetConsoleMode(FALSE);
    // Comes back when the boot fails or a started application ends, so the setup mode has to be
    // restored afterwards. The outcome is left in Chosen->Status.
    BootManagerBoot(Chosen);
    (VOID) BootManagerPageSetConsoleMode(TRUE);
    // Chosen points into Options, so the array can be freed only after this status has been read.
    if (EFI_ERROR(Chosen->Status)) {
      CHAR16 *Text = HiiGetStringById(gBootManagerPrivate.HiiHandle, STR_ANY_KEY_CONTINUE);
      if (Text != nullptr) {
        (VOID) gST->ConOut->OutputString(gST->ConOut, Text);
        FreePool(Text);
      }
      // The line stays until a key is pressed, so that it can be read.
      UINTN Index = 0;
      // Reading the key takes it out of the input queue; otherwise the form browser would receive
      // it as its next input.
      EFI_INPUT_KEY Key;
      (VOID) gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
      (VOID) gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
  }
  if (Options != nullptr) {
    (VOID) BootManagerFreeLoadOptions(Options, Count);
  }
}

}  // namespace

const EFI_GUID *BootManagerFormSetGuid() { return &kBootManagerFormSetGuid; }

EFI_STATUS BootManagerPageSetConsoleMode(BOOLEAN IsSetupMode) {
  return ConsoleModeRecordApply(&mBootManagerConsoleMode, IsSetupMode);
}

// Does not build the list; that waits for the first form-open callback, so construction costs no
// boot option scan.
VOID BootManagerConstruct() {
  gBootManagerPrivate.HiiHandle = SetupPageInstall(
      &gBootManagerPrivate.DriverHandle, &mBootManagerDevicePath, &gBootManagerPrivate.ConfigAccess,
      &kBootManagerFormSetGuid, kForms.Data, BootManagerStrings);
  ConsoleModeRecordFill(&mBootManagerConsoleMode);
}

// The page is removed first, and the numbers its questions refer to are freed after that.
VOID BootManagerDestroy() {
  SetupPageRemove(&gBootManagerPrivate.DriverHandle, &gBootManagerPrivate.HiiHandle,
                  &mBootManagerDevicePath, &gBootManagerPrivate.ConfigAccess);
  BootManagerFreeList();
}

// Form-open reports for questions other than the hidden one succeed without any work, so the list
// is built once per opening and not again for its own entries. Actions other than form-open and
// changed are answered with EFI_UNSUPPORTED.
EFI_STATUS EFIAPI BootManagerUiCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                        EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                        UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (QuestionId == BOOT_MANAGER_LIST_KEY) {
      // The order matters: the refresh can change the set of options, the grouping rewrites their
      // order, and the list has to show the result of both.
      BootManagerRefreshAllBootOptions();
      BootManagerGroupLegacyOptions();
      BootManagerBuildList();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An id that is not in the list is ignored by BootChosen, and the callback still reports
  // success.
  BootChosen(QuestionId);
  return EFI_SUCCESS;
}
