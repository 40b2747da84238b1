// The boot maintenance form set's skeleton, its handle, and the menus and form map built when
// the application starts.
#include "BootMaintStrings.h"
#include "Guid/FrontPageFormSet.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PcdAccess.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Lays out the boot maintenance form set at compile time and brings its run-time state up and
// down. Fixed pages are written out in full, while generated ones hold a pair of labels that the
// page builders fill later. BootMaintConstruct publishes the handle and config access, registers
// forms and strings, reads the menus and finally derives the form map from them; BootMaintDestroy
// takes this down again. The steps depend on one another: menu entries register strings in the
// package list, and the form map is computed from the menus.
constexpr EFI_GUID kBootMaintVendorGuid = {
    0x165A028F, 0x0BB2, 0x4B5F, {0x87, 0x47, 0x77, 0x59, 0x2E, 0x3F, 0x64, 0x99}};
constexpr UINTN PCD_PLATFORM_BOOT_TIME_OUT = 36;

using ifr::Question;
constexpr UINT8 kCallback = EFI_IFR_FLAG_CALLBACK;

// A goto stores no value, so its variable store and offset are 0. With the default flag the
// browser also calls the config access callback; passing 0 makes it plain navigation.
constexpr auto Goto(EFI_QUESTION_ID Id, EFI_FORM_ID Form, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                    UINT8 Flags = kCallback) {
  return ifr::Ref({Id, 0, 0, Prompt, Help, Flags}, Form);
}
// Question ids must be unique within the form set, so each caller passes its own: the pages below
// use 0x1, 0x2, 0x3 and 0x5, and 0x4 belongs to the force-reconnect checkbox.
constexpr auto GoBack(EFI_QUESTION_ID Id) {
  return Goto(Id, FORM_MAIN_ID, STR_FORM_GOTO_MAIN, STR_FORM_GOTO_MAIN, 0);
}
// A form whose body is generated between its own label and the end label.
constexpr auto GeneratedForm(EFI_FORM_ID Id, EFI_STRING_ID Title) {
  // The start label carries the form's own id because BmmCleanUpPage and BmmUpdatePageStart write
  // that id into the start buffer's label. If the two numbers differed, the update would not find
  // its place in the form.
  return ifr::Form(Id, Title, ifr::Label(Id), ifr::Label(0xFFFF));
}
// The page that asks a new option's description and optional data.
template <typename... Extra>
constexpr auto DescriptionForm(EFI_FORM_ID Id, EFI_STRING_ID Title, EFI_QUESTION_ID DescriptionId,
                               UINT16 DescriptionOffset, EFI_QUESTION_ID OptionalId,
                               UINT16 OptionalOffset, EFI_QUESTION_ID CommitId,
                               EFI_QUESTION_ID DiscardId, const Extra &...Parts) {
  // The label pair at the top receives the chosen file's name from BmmUpdateOptionPage; everything
  // below it is fixed. The description takes 6 to 75 characters, the optional data 0 to 120. Parts
  // land between the optional data and the two buttons.
  return ifr::Form(
      Id, Title, ifr::Label(Id), ifr::Label(0xFFFF), ifr::Subtitle(STR_BLANK),
      ifr::String({DescriptionId, VARSTORE_ID_BOOT_MAINT, DescriptionOffset, STR_LOAD_OPTION_DESC,
                   STR_LOAD_OPTION_DESC, kCallback},
                  6, 75),
      ifr::String({OptionalId, VARSTORE_ID_BOOT_MAINT, OptionalOffset, STR_LOAD_OPTION_OPTIONAL,
                   STR_LOAD_OPTION_OPTIONAL, kCallback},
                  0, 120),
      Parts..., ifr::Subtitle(STR_BLANK),
      ifr::Action({CommitId, 0, 0, STR_SAVE_AND_EXIT, STR_SAVE_AND_EXIT, kCallback}, 0),
      ifr::Action({DiscardId, 0, 0, STR_NO_SAVE_AND_EXIT, STR_NO_SAVE_AND_EXIT, kCallback}, 0));
}

// Questions reach their storage through offsetof into BMM_FAKE_NV_DATA, so the variable store is
// declared with exactly that size. The main form's action sits under a condition that is always
// true: it is never displayed and exists for its callback flag. Two gotos lead somewhere other
// than their prompt suggests, FORM_BOOT_ADD_QUESTION to the form it is on and
// FORM_DRV_ADD_FILE_QUESTION to the driver setup form, which leaves the real work to the callback.
constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    gBootMaintFormSetGuid, STR_FORM_MAIN_TITLE, STR_FORM_MAIN_HELP,
    ifr::Classes(gFrontPageClassGuid), ifr::DefaultStore(STR_BLANK, EFI_HII_DEFAULT_CLASS_STANDARD),
    ifr::DefaultStore(STR_BLANK, 0x100),
    ifr::VarStore(gBootMaintFormSetGuid, VARSTORE_ID_BOOT_MAINT, sizeof(BMM_FAKE_NV_DATA),
                  "BmmData"),
    ifr::Form(FORM_MAIN_ID, STR_FORM_MAIN_TITLE,
              ifr::SuppressIf(ifr::True(), ifr::Action({KEY_VALUE_TRIGGER_FORM_OPEN_ACTION, 0, 0,
                                                        STR_BLANK, STR_BLANK, kCallback},
                                                       0)),
              ifr::Label(0xFFFC), ifr::Label(0xFFFD)),
    ifr::Form(FORM_BOOT_SETUP_ID, STR_FORM_BOOT_SETUP_TITLE, GoBack(0x1),
              Goto(FORM_BOOT_ADD_QUESTION, FORM_BOOT_SETUP_ID, STR_FORM_BOOT_ADD_TITLE,
                   STR_FORM_BOOT_ADD_HELP),
              Goto(FORM_BOOT_DEL_ID, FORM_BOOT_DEL_ID, STR_FORM_BOOT_DEL_TITLE,
                   STR_FORM_BOOT_IMMEDIATE_HELP),
              Goto(FORM_BOOT_CHG_ID, FORM_BOOT_CHG_ID, STR_FORM_BOOT_CHG_TITLE,
                   STR_FORM_BOOT_IMMEDIATE_HELP)),
    ifr::Form(
        FORM_DRIVER_SETUP_ID, STR_FORM_DRIVER_SETUP_TITLE, GoBack(0x2),
        Goto(FORM_DRV_ADD_ID, FORM_DRV_ADD_ID, STR_FORM_DRV_ADD_TITLE, STR_FORM_DRV_ADD_HELP),
        Goto(FORM_DRV_DEL_ID, FORM_DRV_DEL_ID, STR_FORM_DRV_DEL_TITLE, STR_FORM_NEXT_BOOT_HELP),
        Goto(FORM_DRV_CHG_ID, FORM_DRV_CHG_ID, STR_FORM_DRV_CHG_TITLE, STR_FORM_NEXT_BOOT_HELP)),
    ifr::Form(FORM_DRV_ADD_ID, STR_FORM_DRV_ADD_TITLE, GoBack(0x3),
              Goto(FORM_DRV_ADD_FILE_QUESTION, FORM_DRIVER_SETUP_ID, STR_FORM_DRV_ADD_FILE_TITLE,
                   STR_FORM_DRV_ADD_FILE_TITLE)),
    DescriptionForm(FORM_BOOT_ADD_ID, STR_FORM_BOOT_MODIFY_TITLE, KEY_VALUE_BOOT_DESCRIPTION,
                    offsetof(BMM_FAKE_NV_DATA, BootDescriptionData), KEY_VALUE_BOOT_OPTION,
                    offsetof(BMM_FAKE_NV_DATA, BootOptionalData), KEY_VALUE_SAVE_AND_EXIT_BOOT,
                    KEY_VALUE_NO_SAVE_AND_EXIT_BOOT),
    DescriptionForm(FORM_DRV_ADD_FILE_ID, STR_FORM_DRV_MODIFY_TITLE, KEY_VALUE_DRIVER_DESCRIPTION,
                    offsetof(BMM_FAKE_NV_DATA, DriverDescriptionData), KEY_VALUE_DRIVER_OPTION,
                    offsetof(BMM_FAKE_NV_DATA, DriverOptionalData), KEY_VALUE_SAVE_AND_EXIT_DRIVER,
                    KEY_VALUE_NO_SAVE_AND_EXIT_DRIVER,
                    ifr::CheckBox({0x4, VARSTORE_ID_BOOT_MAINT,
                                   offsetof(BMM_FAKE_NV_DATA, DriverForceReconnect),
                                   STR_LOAD_OPTION_FORCE_RECON, STR_LOAD_OPTION_FORCE_RECON, 0},
                                  0)),
    GeneratedForm(FORM_BOOT_DEL_ID, STR_FORM_BOOT_DEL_TITLE),
    GeneratedForm(FORM_BOOT_CHG_ID, STR_FORM_BOOT_CHG_TITLE),
    GeneratedForm(FORM_DRV_DEL_ID, STR_FORM_DRV_DEL_TITLE),
    GeneratedForm(FORM_DRV_CHG_ID, STR_FORM_DRV_CHG_TITLE),
    ifr::Form(FORM_CON_MAIN_ID, STR_FORM_CON_MAIN_TITLE, GoBack(0x5),
              Goto(FORM_CON_IN_ID, FORM_CON_IN_ID, STR_FORM_CON_IN_TITLE, STR_FORM_CON_IN_HELP),
              Goto(FORM_CON_OUT_ID, FORM_CON_OUT_ID, STR_FORM_CON_OUT_TITLE, STR_FORM_CON_OUT_HELP),
              Goto(FORM_CON_ERR_ID, FORM_CON_ERR_ID, STR_FORM_STD_ERR_TITLE, STR_FORM_STD_ERR_HELP),
              Goto(FORM_CON_MODE_ID, FORM_CON_MODE_ID, STR_FORM_MODE_TITLE, STR_FORM_MODE_HELP),
              Goto(FORM_CON_COM_ID, FORM_CON_COM_ID, STR_FORM_COM_TITLE, STR_FORM_COM_HELP)),
    GeneratedForm(FORM_CON_IN_ID, STR_FORM_CON_IN_TITLE),
    GeneratedForm(FORM_CON_OUT_ID, STR_FORM_CON_OUT_TITLE),
    GeneratedForm(FORM_CON_ERR_ID, STR_FORM_STD_ERR_TITLE),
    GeneratedForm(FORM_CON_MODE_ID, STR_FORM_MODE_TITLE),
    GeneratedForm(FORM_CON_COM_ID, STR_FORM_COM_TITLE),
    GeneratedForm(FORM_CON_COM_SETUP_ID, STR_FORM_COM_SETUP_TITLE)));

// The end node must follow the vendor node directly in memory, since device path code steps from
// node to node by the length in each header.
struct PAGE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Node lengths are stored low byte first: the vendor node is a 4-byte header plus a 16-byte GUID,
// so its length bytes are 20 and 0.
constinit PAGE_DEVICE_PATH mBmmDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kBootMaintVendorGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

constinit BMM_PRIVATE mPrivate = {};
// Construction initialises these lists and destruction frees them, so a new menu has to be added
// here to get both.
constexpr BMM_MENU *const kMenus[] = {&BootOptionMenu, &DriverOptionMenu, &SerialTerminalMenu,
                                      &ConsoleInpMenu, &ConsoleOutMenu,   &ConsoleErrMenu};
// Tells BootMaintDestroy whether the menus were read and hold entries to free.
constinit BOOLEAN mMenusBuilt = FALSE;

}  // namespace

// Gives functions without a BMM_PRIVATE parameter, such as EntryOfOption and UpdateForm, the
// package handle. It is null until BootMaintConstruct sets it.
constinit BMM_PRIVATE *mBmmCallbackInfo = nullptr;

// Computes the map from the menus, so these must have been read first.
VOID BmmInitialFormMap(BMM_PRIVATE *Private) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  Map.BootNextIndex = NO_BOOT_NEXT;
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    auto *Context = (BMM_LOAD_CONTEXT *)BmmMenuEntryAt(&BootOptionMenu, Index)->Context;
    if (Context->IsNextBoot) {
      // This is the position in the menu, not the option number: if the third entry shown is the
      // next boot option, the value is 2. The main page gives its choices the same index values.
      Map.BootNextIndex = (UINT32)Index;
      break;
    }
  }
  Map.Timeout = (UINT16)LibPcdGet16(PCD_PLATFORM_BOOT_TIME_OUT);
  BmmFillBootOrder(Private);
  BmmFillDriverOrder(Private);
  BmmFindConOutModeIndex(Private);
  BmmFillConsoleSelections(Private);
  BmmFillComAttributes(Private);
  Map.DriverForceReconnect = 1;
  // The saved copy is the baseline for spotting edits: BmmBuildOrderPage takes an order that
  // equals it as unedited. It has to be taken after the last field is filled.
  CopyMem(&Private->SavedNvData, &Map, sizeof(Map));
}

VOID BootMaintConstruct() {
  mBmmCallbackInfo = &mPrivate;
  mPrivate.Signature = BMM_PRIVATE_SIGNATURE;
  mPrivate.ConfigAccess = {BootMaintUiExtractConfig, BootMaintUiRouteConfig, BootMaintUiCallback};
  // DriverHandle is null here, which makes the firmware create a new handle and store it there.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &mPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mBmmDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &mPrivate.ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  // The package list is tied to DriverHandle, so the handle must exist first. The resulting
  // BmmHiiHandle must in turn exist before the menus are read, because EntryOfOption adds strings
  // to it.
  mPrivate.BmmHiiHandle = HiiAddPackageList(&gBootMaintFormSetGuid, mPrivate.DriverHandle,
                                            kForms.Data, BootMaintStrings, nullptr);
  // clang-format off
  ASSERT(mBmmCallbackInfo->BmmHiiHandle != ((void *) 0));
  // clang-format on
  mPrivate.FormBrowser =
      (EFI_FORM_BROWSER2_PROTOCOL *)LocateProtocolInterface(&gEfiFormBrowser2ProtocolGuid);
  // Zeroed so that FilePathList starts null; BmmUpdateOptionPage frees whatever non-null path it
  // finds there.
  mPrivate.PendingLoadContext = (BMM_LOAD_CONTEXT *)AllocateZeroedPool(sizeof(BMM_LOAD_CONTEXT));
  mPrivate.CurrentPageId = FORM_MAIN_ID;
  mPrivate.PreviousPageId = FORM_MAIN_ID;
  for (BMM_MENU *Menu : kMenus) {
    InitListHead(&Menu->Head);
  }
  (VOID) BmmReadBootOptions(&mPrivate);
  (VOID) BmmReadDriverOptions(&mPrivate);
  BmmReadTerminalMenu();
  for (const BMM_CONSOLE_KIND &Kind : BmmConsoleKinds) {
    BmmReadConsoleMenu(&Kind);
  }
  mMenusBuilt = TRUE;
  // Creates the shared start and end buffers, so a label exists before the first page is
  // generated.
  BmmRefreshUpdateData();
  BmmInitialFormMap(&mPrivate);
}

VOID BootMaintDestroy() {
  BmmFreeUpdateData();
  if (mMenusBuilt) {
    for (BMM_MENU *Menu : kMenus) {
      BmmMenuFree(Menu);
    }
    mMenusBuilt = FALSE;
  }
  // The package list refers to DriverHandle, so it goes before the protocols are removed from that
  // handle.
  HiiRemovePackageList(mPrivate.BmmHiiHandle);
  mPrivate.BmmHiiHandle = nullptr;
  // Uninstalling matches on the interface pointers, so these must be the same addresses that were
  // installed.
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      mPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mBmmDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &mPrivate.ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (mPrivate.PendingLoadContext != nullptr) {
    // The path is a separate allocation and has to be freed before the context that points to it.
    if (mPrivate.PendingLoadContext->FilePathList != nullptr) {
      FreePool(mPrivate.PendingLoadContext->FilePathList);
    }
    FreePool(mPrivate.PendingLoadContext);
    mPrivate.PendingLoadContext = nullptr;
  }
  // Null again, so that another BootMaintConstruct gets a fresh handle instead of reusing a stale
  // one.
  mPrivate.DriverHandle = nullptr;
  BmmResetMainPage();
}
