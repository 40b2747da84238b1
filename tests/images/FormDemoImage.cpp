// A test image, not a deliverable: a form set with every kind of statement, shown through the
// form browser, so that a person can walk and edit it in a terminal
// (`kest --driver FormDisplayDriver.so KestFormDemoImage.so`). Its store is kept in the
// variable "FormDemoData"; its password only in memory, for as long as the image runs.
#include "FormDemoStrings.h"
#include "Protocol/DevicePath.h"
#include "Protocol/FormBrowser2.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/SimpleTextOut.h"
#include "Uefi/SystemTable.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Compiles a two-form package into the image, publishes it beside a config access protocol on a
// handle of its own, and lets the form browser run it until the user leaves. The browser comes
// back through three callbacks: extract reads fields out of mData, route writes fields into it and
// into the variable, and the third handles the password, save and discard questions. mData is the
// state they share, so the entry point fills it from the variable or from kDefaults before
// installing the protocol. The driver handle must exist before the package list that names it, and
// teardown runs in the opposite order.
constexpr EFI_GUID kFormDemoGuid = {
    0x5C7A3E11, 0x6D2B, 0x4F0E, {0x9A, 0x41, 0x2B, 0x7D, 0x10, 0xC4, 0x8E, 0x53}};
constexpr CHAR16 kStoreName[] = u"FormDemoData";

#pragma pack(push, 1)
// Serves as the browser's buffer store and as the content of the variable at once. The questions
// address its fields by offsetof, and a variable of another size is dropped at start in favour of
// kDefaults, so changing the layout discards saved settings.
struct DEMO_DATA {
  UINT8 Enabled;
  UINT8 Mode;
  UINT16 Count;
  UINT32 Mask;
  CHAR16 Name[16];
  UINT8 Order[3];
  UINT8 Level;
};
#pragma pack(pop)
// Packed, the fields add up to 1 + 1 + 2 + 4 = 8 bytes before Name, 32 for its 16 characters, then
// 3 + 1, which makes 44.
static_assert(sizeof(DEMO_DATA) == 44);
static_assert(offsetof(DEMO_DATA, Name) == 8 && offsetof(DEMO_DATA, Order) == 40);

// The values run on from 0x1001, so kPassword is 0x1006 and kDiscard 0x100D. The forms and
// DemoCallback share these names, so an entry can be inserted as long as both sides are rebuilt
// together.
enum : EFI_QUESTION_ID {
  kEnabled = 0x1001,
  kMode,
  kCount,
  kMask,
  kName,
  kPassword,
  kOrder,
  kLevel,
  kDate,
  kTime,
  kMore,
  kSave,
  kDiscard,
};
constexpr EFI_VARSTORE_ID kStore = 1;

using ifr::Question;

// Questions that name kStore live in DEMO_DATA; those with store 0 have no field there. The
// callback flag is set on the password, save and discard questions, the ones DemoCallback acts on.
// Conditions refer to questions by id: Enabled = 0 hides the level, Mode = 0 greys out the mask, a
// count of 13 is refused and one above 90, such as 91, brings a warning. Name and password stop at
// 15 characters, which leaves room for the terminator in their 16-character arrays. The reference
// kMore leads to form 2.
constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    kFormDemoGuid, STR_FORM_SET_TITLE, STR_FORM_SET_HELP, ifr::Classes(kFormDemoGuid),
    ifr::DefaultStore(STR_DEFAULT_STORE, EFI_HII_DEFAULT_CLASS_STANDARD),
    ifr::VarStore(kFormDemoGuid, kStore, sizeof(DEMO_DATA), "FormDemoData"),
    ifr::Form(
        1, STR_MAIN_TITLE, ifr::Subtitle(STR_SUBTITLE_QUESTIONS),
        ifr::CheckBox(
            {kEnabled, kStore, offsetof(DEMO_DATA, Enabled), STR_ENABLED_PROMPT, STR_ENABLED_HELP},
            0),
        ifr::SuppressIf(
            ifr::EqIdVal(kEnabled, 0), ifr::Subtitle(STR_EXTRA_SUBTITLE),
            ifr::Numeric<EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC>(
                {kLevel, kStore, offsetof(DEMO_DATA, Level), STR_LEVEL_PROMPT, STR_LEVEL_HELP}, 1,
                5, 1, ifr::Default<EFI_IFR_TYPE_NUM_SIZE_8>(EFI_HII_DEFAULT_CLASS_STANDARD, 1))),
        ifr::OneOf<EFI_IFR_NUMERIC_SIZE_1>(
            {kMode, kStore, offsetof(DEMO_DATA, Mode), STR_MODE_PROMPT, STR_MODE_HELP},
            ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_MODE_OFF, EFI_IFR_OPTION_DEFAULT, 0),
            ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_MODE_ON, 0, 1),
            ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_MODE_AUTO, 0, 2)),
        ifr::Numeric<EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC>(
            {kCount, kStore, offsetof(DEMO_DATA, Count), STR_COUNT_PROMPT, STR_COUNT_HELP}, 0, 99,
            1, ifr::Default<EFI_IFR_TYPE_NUM_SIZE_16>(EFI_HII_DEFAULT_CLASS_STANDARD, 10),
            ifr::InconsistentIf(STR_COUNT_REFUSED, ifr::EqIdVal(kCount, 13)),
            ifr::WarningIf(
                STR_COUNT_WARNING, 3,
                ifr::Compare(EFI_IFR_GREATER_THAN_OP, ifr::QuestionRef(kCount), ifr::Uint16(90)))),
        ifr::GrayOutIf(
            ifr::EqIdVal(kMode, 0),
            ifr::Numeric<EFI_IFR_NUMERIC_SIZE_4 | EFI_IFR_DISPLAY_UINT_HEX>(
                {kMask, kStore, offsetof(DEMO_DATA, Mask), STR_MASK_PROMPT, STR_MASK_HELP}, 0,
                0xFFFFFFFF, 0)),
        ifr::String({kName, kStore, offsetof(DEMO_DATA, Name), STR_NAME_PROMPT, STR_NAME_HELP}, 3,
                    15),
        ifr::Password(
            {kPassword, 0, 0, STR_PASSWORD_PROMPT, STR_PASSWORD_HELP, EFI_IFR_FLAG_CALLBACK}, 4,
            15),
        ifr::Date({kDate, 0, 0, STR_DATE_PROMPT, STR_DATE_HELP}, 0),
        ifr::Time({kTime, 0, 0, STR_TIME_PROMPT, STR_TIME_HELP}, 0, ifr::Refresh(1)),
        ifr::Ref({kMore, 0, 0, STR_MORE_PROMPT, STR_MORE_HELP}, 2), ifr::Subtitle(STR_EMPTY),
        ifr::Action({kSave, 0, 0, STR_SAVE_PROMPT, STR_SAVE_HELP, EFI_IFR_FLAG_CALLBACK}, 0),
        ifr::Action({kDiscard, 0, 0, STR_DISCARD_PROMPT, STR_DISCARD_HELP, EFI_IFR_FLAG_CALLBACK},
                    0)),
    ifr::Form(2, STR_MORE_TITLE,
              ifr::OrderedList(
                  {kOrder, kStore, offsetof(DEMO_DATA, Order), STR_ORDER_PROMPT, STR_ORDER_HELP}, 3,
                  0, ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_ORDER_DISK, 0, 1),
                  ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_ORDER_NETWORK, 0, 2),
                  ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(STR_ORDER_SHELL, 0, 3)),
              ifr::Text(STR_TEXT_PROMPT, STR_TEXT_HELP, STR_TEXT_VALUE),
              ifr::ResetButton(STR_RESET_PROMPT, STR_RESET_HELP, EFI_HII_DEFAULT_CLASS_STANDARD))));

// Agrees with the defaults given in the forms (count 10, level 1, mode off), and Order holds the
// three option values of the ordered list. Change both places together.
constexpr DEMO_DATA kDefaults = {0, 0, 10, 0, u"Kest", {1, 2, 3}, 1};

// The end node has to follow the vendor node directly, because a device path is walked by adding
// each node's length to its address.
struct DEMO_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Lengths are stored as low byte, high byte. Both nodes are far below 256 bytes, so the high byte
// is 0.
constinit DEMO_DEVICE_PATH mDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kFormDemoGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Holds the settings last loaded or successfully saved. Edits still open in the browser do not
// show up here until DemoRouteConfig commits them.
constinit DEMO_DATA mData = {};
// Null on purpose: installing protocols on a null handle makes the firmware create a new one and
// store it here.
constinit EFI_HANDLE mDriverHandle = nullptr;
// Set before the form is sent, since PasswordCallback needs it to look up the text the user typed.
constinit EFI_HII_HANDLE mHiiHandle = nullptr;
// The password, when one is set, and whether the old one was given for the change under way.
constinit CHAR16 mPassword[16] = {};
constinit BOOLEAN mPasswordSet = FALSE;
constinit BOOLEAN mPasswordGiven = FALSE;

// Looks the protocol up on every call instead of caching it. The result may be null, and both
// callers test for that.
EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

// Treats mData as a plain block of bytes: BlockToConfig takes the offsets and widths named in
// Request and writes the matching values into Results.
[[nodiscard]] EFI_STATUS EFIAPI DemoExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                  CONST CHAR16 *Request, EFI_STRING *Progress,
                                                  EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr || Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  // Progress already points at the start of the request here, so a foreign header or a missing
  // router reports that nothing was processed.
  if (!HiiConfigHdrMatches(Request, &kFormDemoGuid, kStoreName) || Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Router->BlockToConfig(Router, Request, (const UINT8 *)&mData, sizeof(mData), Results,
                               Progress);
}

// Works in three steps: overlay the incoming fields on a copy, store the copy in the variable,
// then make it current. A failure in either of the first two leaves mData as it was.
[[nodiscard]] EFI_STATUS EFIAPI DemoRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                CONST CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (!HiiConfigHdrMatches(Configuration, &kFormDemoGuid, kStoreName) || Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Starting from the current settings matters because a configuration string may name just some
  // fields. If it carries Count alone, the other fields are written back with their present
  // values.
  DEMO_DATA Data = mData;
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = Router->ConfigToBlock(Router, Configuration, (UINT8 *)&Data, &Size, Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The whole structure is written, not just the changed fields. Without the runtime attribute the
  // variable survives a reset but cannot be read once boot services have ended.
  Status = gRT->SetVariable((CHAR16 *)kStoreName, (EFI_GUID *)&kFormDemoGuid,
                            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                            sizeof(Data), &Data);
  // Committing after the write keeps memory and variable in step, so a later extract does not show
  // values that were not stored.
  if (!EFI_ERROR(Status)) {
    mData = Data;
  }
  return Status;
}

// The password protocol of the display engine's check: an empty text asks whether one is set
// (EFI_ALREADY_STARTED: yes), a text is the old password while one is set and not yet given,
// else the new one; string 0 abandons the change.
[[nodiscard]] EFI_STATUS PasswordCallback(EFI_STRING_ID StringId) {
  // Tested before the lookup, as id 0 names no string. Forgetting that the old password was given
  // means the next change must supply it again.
  if (StringId == 0) {
    mPasswordGiven = FALSE;
    return EFI_SUCCESS;
  }
  // The text is a pool copy that belongs to this function, so every path after the null test has
  // to reach the wipe and free at the end.
  EFI_STRING Text = HiiGetStringById(mHiiHandle, StringId);
  if (Text == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Text[0] == u'\0') {
    // With "abcd" set, a change to "efgh" runs like this: empty text gives EFI_ALREADY_STARTED,
    // "abcd" sets mPasswordGiven, and "efgh" then falls through to the branch that stores it.
    Status = mPasswordSet && !mPasswordGiven ? EFI_ALREADY_STARTED : EFI_SUCCESS;
  } else if (mPasswordSet && !mPasswordGiven) {
    // A wrong old password leaves the flag FALSE, so the next text is again compared and not taken
    // as the new password.
    mPasswordGiven = StrCompare(Text, mPassword) == 0;
    Status = mPasswordGiven ? EFI_SUCCESS : EFI_NOT_READY;
  } else if (StrLen(Text) < ARRAY_SIZE(mPassword)) {
    (VOID) StrCpyS(mPassword, ARRAY_SIZE(mPassword), Text);
    mPasswordSet = TRUE;
    // One proof of the old password pays for one change.
    mPasswordGiven = FALSE;
  } else {
    // Reached with 16 characters or more, which would leave no room for the terminator. The stored
    // password and mPasswordGiven stay untouched, so a shorter text can follow at once.
    Status = EFI_INVALID_PARAMETER;
  }
  // Must come before FreePool, which would otherwise return the typed password to the pool in
  // clear.
  ZeroMem(Text, StrSize(Text));
  FreePool(Text);
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI DemoCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                             EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                             UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                             EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The password is handled while the change is still pending, so the returned status can accept
  // or refuse it. Value carries a string id here, not the text.
  if (QuestionId == kPassword && Action == EFI_BROWSER_ACTION_CHANGING) {
    return PasswordCallback(Value->string);
  }
  // Other actions, such as opening or closing a form, get EFI_UNSUPPORTED. The password's own
  // CHANGED action passes on and succeeds without a request.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  // Saving is left to the browser: the submit request makes it send the settings through
  // DemoRouteConfig, then exit.
  if (QuestionId == kSave) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == kDiscard) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  }
  return EFI_SUCCESS;
}

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {DemoExtractConfig, DemoRouteConfig,
                                                          DemoCallback};

}  // namespace

IMAGE_ENTRY EFI_STATUS EFIAPI FormDemoImageMain(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE *SystemTable) {
  // Comes first because everything below goes through gST, gBS and gRT.
  UefiImageInitialize(ImageHandle, SystemTable);
  if (gST->ConOut == nullptr || gST->ConIn == nullptr) {
    return EFI_UNSUPPORTED;
  }
  auto *Browser =
      (EFI_FORM_BROWSER2_PROTOCOL *)LocateProtocolInterface(&gEfiFormBrowser2ProtocolGuid);
  if (Browser == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = sizeof(mData);
  // A longer variable fails with a buffer too small, while a shorter one succeeds and is caught by
  // the size test. Either way kDefaults replaces the whole structure, including bytes already
  // read.
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)kStoreName, (EFI_GUID *)&kFormDemoGuid, nullptr, &Size,
                                 &mData)) ||
      Size != sizeof(mData)) {
    mData = kDefaults;
  }
  // The largest text mode the console has, so that the form fills the terminal.
  for (INT32 Mode = gST->ConOut->Mode->MaxMode - 1; Mode > 0; Mode--) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // Walks down from the highest mode number and stops at the first that can be both queried and
    // set. Mode 0 is not tried, so a console with a single mode is left alone.
    if (!EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, (UINTN)Mode, &Columns, &Rows)) &&
        !EFI_ERROR(gST->ConOut->SetMode(gST->ConOut, (UINTN)Mode))) {
      break;
    }
  }
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &mDriverHandle, &gEfiDevicePathProtocolGuid, &mDevicePath, &gEfiHiiConfigAccessProtocolGuid,
      &mConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Binds the forms to mDriverHandle, through which the browser finds the config access protocol
  // installed above.
  mHiiHandle =
      HiiAddPackageList(&kFormDemoGuid, mDriverHandle, kForms.Data, FormDemoStrings, nullptr);
  if (mHiiHandle == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // Does not return until the user leaves the forms, so the callbacks all run inside this call.
    Status = Browser->SendForm(Browser, &mHiiHandle, 1, nullptr, 0, nullptr, &Request);
    if (Status == EFI_UNSUPPORTED) {
      (VOID) gST->ConOut->OutputString(
          gST->ConOut, (CHAR16 *)u"The form browser has no display engine: start kest with "
                                 u"--driver FormDisplayDriver.so\r\n");
    }
    // The forms go before the protocols that serve them.
    HiiRemovePackageList(mHiiHandle);
  }
  // Runs whether or not the forms were shown.
  ZeroMem(mPassword, sizeof(mPassword));
  (VOID) gBS->UninstallMultipleProtocolInterfaces(mDriverHandle, &gEfiDevicePathProtocolGuid,
                                                  &mDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                  &mConfigAccess, nullptr);
  return Status;
}
