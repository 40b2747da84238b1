// The generated boot maintenance pages: the main page, the delete and order pages of boot and
// driver options, the description page of a new option, and booting a file (the console pages
// are BootMaintConsolePages.cpp).
#include "BootMaintStrings.h"
#include "Protocol/FormBrowserExtension.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/front-page/FrontPage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PcdAccess.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The class of the driver pages the main page lists.
constexpr EFI_GUID kBootMaintDriverClassGuid = {
    0xB2DEDC91, 0xD59F, 0x48D2, {0x89, 0x8A, 0x12, 0x49, 0x0C, 0x74, 0xA4, 0xE0}};
constexpr UINTN PCD_CONOUT_COLUMNS = 22;
constexpr UINTN PCD_CONOUT_ROWS = 23;

// A question's id is a fixed base plus the offset of its field in the form map, so an id leads
// straight back to the field it edits.
constexpr EFI_QUESTION_ID kBootNextQuestion =
    QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, BootNextIndex);
constexpr EFI_QUESTION_ID kBootDeleteQuestion =
    QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, BootOptionDel);
constexpr EFI_QUESTION_ID kDriverDeleteQuestion =
    QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, DriverOptionDel);
constexpr EFI_QUESTION_ID kBootOrderQuestion =
    QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, BootOptionOrder);
constexpr EFI_QUESTION_ID kDriverOrderQuestion =
    QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, DriverOptionOrder);
// Pins the ids, so a change to the layout of BMM_FAKE_NV_DATA that moves these fields stops the
// build. The distances show the room for each array: 0x16CC - 0x153C is 400 bytes, or 100
// four-byte order values, and 0x18C0 - 0x185C is 100 one-byte delete flags.
static_assert(kBootNextQuestion == 0x1204 && kBootDeleteQuestion == 0x185C &&
              kDriverDeleteQuestion == 0x18C0 && kBootOrderQuestion == 0x153C &&
              kDriverOrderQuestion == 0x16CC);

// One start buffer serves the generated pages in turn, so a page must be sent to the browser's
// form before the next one is begun.
constinit VOID *mStartOpCodeHandle = nullptr;
// Holds nothing but the end label 0xFFFF, so it is made once and reused.
constinit VOID *mEndOpCodeHandle = nullptr;
constinit BOOLEAN mMainPageBuilt = FALSE;
constinit CONSOLE_MODE_RECORD mBmmConsoleMode = {};

// The start buffer's label, whose number the page fills in.
EFI_IFR_GUID_LABEL *StartLabel() {
  // The label is the first op code in the buffer, so the buffer's address is also the label's.
  return (EFI_IFR_GUID_LABEL *)((HII_OPCODE_BUFFER *)mStartOpCodeHandle)->Buffer;
}

BMM_LOAD_CONTEXT *LoadContext(BMM_MENU_ENTRY *Entry) { return (BMM_LOAD_CONTEXT *)Entry->Context; }

// A form set's string copied into the pages' package ("Missing String" when unreadable).
EFI_STRING_ID CopyString(EFI_HII_HANDLE From, EFI_STRING_ID Id) {
  // A string id has meaning only within its own package list, so another form set's title must be
  // copied before a goto on these pages can show it.
  CHAR16 *Text = HiiGetStringById(From, Id);
  if (Text == nullptr) {
    Text = HiiGetStringById(mBmmCallbackInfo->BmmHiiHandle, STR_MISSING_STRING);
  }
  if (Text == nullptr) {
    // If even the substitute text is unavailable, the result is id 0, meaning no string.
    return 0;
  }
  EFI_STRING_ID Copy = HiiSetStringById(mBmmCallbackInfo->BmmHiiHandle, 0, Text);
  FreePool(Text);
  return Copy;
}

// Gotos into every form set of the driver class, then a blank line.
VOID AddDriverPages(VOID *OpCodes) {
  EFI_HII_HANDLE *Handles = HiiGetAllHandles();
  // clang-format off
  ASSERT(Handles != ((void *) 0));
  // clang-format on
  for (UINTN Index = 0; Handles != nullptr && Handles[Index] != nullptr; Index++) {
    EFI_GUID Guid;
    EFI_STRING_ID Title = 0, Help = 0;
    if (!FindFormSetOfClass(Handles[Index], &kBootMaintDriverClassGuid, &Guid, &Title, &Help)) {
      continue;
    }
    // Stays 0 when the handle has no path text; the goto is still added, with the form set's GUID
    // alone.
    EFI_STRING_ID PathId = 0;
    CHAR16 *PathText = HiiDriverPathText(Handles[Index]);
    if (PathText != nullptr) {
      PathId = HiiSetStringById(mBmmCallbackInfo->BmmHiiHandle, 0, PathText);
      FreePool(PathText);
    }
    (VOID) HiiCreateRefExOpCode(OpCodes, 0, CopyString(Handles[Index], Title),
                                CopyString(Handles[Index], Help), 0, 0, 0, &Guid, PathId);
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  (VOID) HiiCreateSubtitleOpCode(OpCodes, STR_BLANK, 0, 0, 0);
}

VOID UpdateForm(EFI_FORM_ID FormId, VOID *Start, VOID *End) {
  // Replaces what lies between the form's two matching labels. A failure is logged and not
  // returned, so callers carry on with the form as it was.
  EFI_STATUS Status = HiiUpdateFormOpCodes(mBmmCallbackInfo->BmmHiiHandle, &gBootMaintFormSetGuid,
                                           FormId, Start, End);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[BootMaint] form 0x%x cannot be updated: %r\n", (UINT32)FormId,
           Status));
  }
}

}  // namespace

// Discards the op codes of the previous page and starts again with a bare label. The label's
// number is 0 until the caller sets it through StartLabel, which must happen before UpdateForm.
VOID BmmRefreshUpdateData() {
  if (mStartOpCodeHandle != nullptr) {
    HiiDeleteOpCodeHandle(mStartOpCodeHandle);
  }
  mStartOpCodeHandle = NewLabelOpCodes(0);
  // clang-format off
  ASSERT(mStartOpCodeHandle != ((void *) 0));
  // clang-format on
  if (mEndOpCodeHandle == nullptr) {
    mEndOpCodeHandle = NewLabelOpCodes(0xFFFF);
    // clang-format off
    ASSERT(mEndOpCodeHandle != ((void *) 0));
    // clang-format on
  }
}

// Nulling the handles makes a repeated call harmless and lets BmmRefreshUpdateData create both
// buffers anew.
VOID BmmFreeUpdateData() {
  VOID **Handles[] = {&mStartOpCodeHandle, &mEndOpCodeHandle};
  for (VOID **Handle : Handles) {
    if (*Handle != nullptr) {
      HiiDeleteOpCodeHandle(*Handle);
      *Handle = nullptr;
    }
  }
}

VOID BmmResetMainPage() { mMainPageBuilt = FALSE; }

// BmmRefreshUpdateData replaces this handle, so fetch it again after each page start instead of
// keeping it.
VOID *BmmStartOpCodeHandle() { return mStartOpCodeHandle; }

// CurrentPageId and AskSave must be set before this call: the first becomes the label's number,
// the second decides how the page is left. A page that asks for saving gets no link back to the
// main page, and BmmUpdatePageEnd gives it a save action instead.
VOID BmmUpdatePageStart(BMM_PRIVATE *Private) {
  BmmRefreshUpdateData();
  StartLabel()->Number = Private->CurrentPageId;
  if (!Private->AskSave) {
    (VOID) HiiCreateRefOpCode(mStartOpCodeHandle, FORM_MAIN_ID, STR_FORM_GOTO_MAIN,
                              STR_FORM_GOTO_MAIN, 0, FORM_GO_BACK_QUESTION);
  }
}

// Completes what BmmUpdatePageStart began and sends it to the form. AskSave must not change
// between the two, or the page could end up with both the link back and the save action, or with
// neither. The discard action is added in both cases.
VOID BmmUpdatePageEnd(BMM_PRIVATE *Private) {
  if (Private->AskSave) {
    (VOID) HiiCreateSubtitleOpCode(mStartOpCodeHandle, STR_BLANK, 0, 0, 0);
    (VOID) HiiCreateActionOpCode(mStartOpCodeHandle, KEY_VALUE_SAVE_AND_EXIT, STR_SAVE_AND_EXIT,
                                 STR_BLANK, EFI_IFR_FLAG_CALLBACK, 0);
  }
  (VOID) HiiCreateActionOpCode(mStartOpCodeHandle, KEY_VALUE_NO_SAVE_AND_EXIT, STR_NO_SAVE_AND_EXIT,
                               STR_NO_SAVE_AND_EXIT, EFI_IFR_FLAG_CALLBACK, 0);
  UpdateForm(Private->CurrentPageId, mStartOpCodeHandle, mEndOpCodeHandle);
}

// Sends a start buffer holding only the label, which removes everything between the form's labels.
VOID BmmCleanUpPage(EFI_FORM_ID FormId, BMM_PRIVATE *Private) {
  BmmRefreshUpdateData();
  StartLabel()->Number = FormId;
  UpdateForm(FormId, mStartOpCodeHandle, mEndOpCodeHandle);
}

// Empties the form first, so a form that is neither an order page nor a console page is left
// blank. The delete pages have their own builder, BmmBuildDeletePage.
VOID BmmUpdatePageBody(EFI_FORM_ID FormId, BMM_PRIVATE *Private) {
  BmmCleanUpPage(FormId, Private);
  if (FormId == FORM_BOOT_CHG_ID || FormId == FORM_DRV_CHG_ID) {
    BmmBuildOrderPage(Private, FormId == FORM_BOOT_CHG_ID);
  } else if (const BMM_CONSOLE_KIND *Kind = BmmConsoleKindOfForm(FormId)) {
    BmmBuildConsolePage(Private, Kind);
  }
}

VOID BmmBuildMainPage(BMM_PRIVATE *Private) {
  // The main form is marked with its own label pair, 0xFFFC and 0xFFFD, so the shared buffers with
  // their 0xFFFF end label cannot serve here. These two are local and are deleted once the form is
  // updated.
  VOID *Start = NewLabelOpCodes(0xFFFC);
  VOID *End = NewLabelOpCodes(0xFFFD);
  // clang-format off
  ASSERT(Start != ((void *) 0));
  ASSERT(End != ((void *) 0));
  // clang-format on
  if (Start == nullptr || End == nullptr) {
    return;
  }
  (VOID) HiiCreateRefOpCode(Start, FORM_BOOT_SETUP_ID, STR_FORM_BOOT_SETUP_TITLE,
                            STR_FORM_BOOT_SETUP_HELP, EFI_IFR_FLAG_CALLBACK, FORM_BOOT_SETUP_ID);
  (VOID)
      HiiCreateRefOpCode(Start, FORM_DRIVER_SETUP_ID, STR_FORM_DRIVER_SETUP_TITLE,
                         STR_FORM_DRIVER_SETUP_HELP, EFI_IFR_FLAG_CALLBACK, FORM_DRIVER_SETUP_ID);
  (VOID) HiiCreateRefOpCode(Start, FORM_CON_MAIN_ID, STR_FORM_CON_MAIN_TITLE,
                            STR_FORM_CON_MAIN_HELP, EFI_IFR_FLAG_CALLBACK, FORM_CON_MAIN_ID);
  (VOID) HiiCreateRefOpCode(Start, FORM_MAIN_ID, STR_BOOT_FROM_FILE, STR_BOOT_FROM_FILE_HELP,
                            EFI_IFR_FLAG_CALLBACK, KEY_VALUE_BOOT_FROM_FILE);
  AddDriverPages(Start);
  // With no boot options the next-boot question is left out altogether.
  if (BootOptionMenu.MenuNumber != 0) {
    VOID *Options = HiiNewOpCodeHandle();
    // clang-format off
    ASSERT(Options != ((void *) 0));
    // clang-format on
    BOOLEAN NextFound = FALSE;
    for (UINTN Index = 0; Options != nullptr && Index < BootOptionMenu.MenuNumber; Index++) {
      BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(&BootOptionMenu, Index);
      BOOLEAN Next = LoadContext(Entry)->IsNextBoot;
      // Remembers whether an entry was marked as default; if not, the STR_NONE choice with the
      // value NO_BOOT_NEXT becomes the default.
      NextFound |= Next;
      (VOID) HiiCreateOneOfOptionOpCode(Options, Entry->DisplayStringToken,
                                        Next ? EFI_IFR_OPTION_DEFAULT : 0, EFI_IFR_TYPE_NUM_SIZE_32,
                                        Index);
    }
    if (Options != nullptr) {
      (VOID) HiiCreateOneOfOptionOpCode(Options, STR_NONE, NextFound ? 0 : EFI_IFR_OPTION_DEFAULT,
                                        EFI_IFR_TYPE_NUM_SIZE_32, NO_BOOT_NEXT);
      (VOID) HiiCreateOneOfOpCode(Start, kBootNextQuestion, VARSTORE_ID_BOOT_MAINT,
                                  offsetof(BMM_FAKE_NV_DATA, BootNextIndex), STR_BOOT_NEXT,
                                  STR_BOOT_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, Options);
      HiiDeleteOpCodeHandle(Options);
    }
  }
  (VOID) HiiCreateNumericOpCode(
      Start, BOOT_TIME_OUT_QUESTION_ID, VARSTORE_ID_BOOT_MAINT, offsetof(BMM_FAKE_NV_DATA, Timeout),
      STR_NUM_AUTO_BOOT, STR_HLP_AUTO_BOOT, EFI_IFR_FLAG_CALLBACK,
      EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 65535, 0, nullptr);
  UpdateForm(FORM_MAIN_ID, Start, End);
  HiiDeleteOpCodeHandle(Start);
  HiiDeleteOpCodeHandle(End);
  // The menu is read again after the refresh so that later pages work with the options as they now
  // stand. This frees the earlier entries, so nothing may hold on to them past this point.
  BootManagerRefreshAllBootOptions();
  (VOID) BmmReadBootOptions(Private);
  mMainPageBuilt = TRUE;
}

// TRUE from the end of a completed BmmBuildMainPage until BmmResetMainPage; a build that gives up
// for lack of buffers does not set it.
BOOLEAN BmmMainPageBuilt() { return mMainPageBuilt; }

// CurrentPageId must already be this page's form: the clean-up uses FormId, but the check boxes
// are sent to the form named by CurrentPageId.
VOID BmmBuildDeletePage(BMM_PRIVATE *Private, BOOLEAN Boot) {
  BMM_MENU *Menu = Boot ? &BootOptionMenu : &DriverOptionMenu;
  EFI_FORM_ID FormId = Boot ? FORM_BOOT_DEL_ID : FORM_DRV_DEL_ID;
  BmmCleanUpPage(FormId, Private);
  // Set before BmmUpdatePageStart, which reads it to leave out the link back.
  Private->AskSave = TRUE;
  BmmUpdatePageStart(Private);
  // clang-format off
  ASSERT(Menu->MenuNumber <= 100);
  // clang-format on
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  UINT8 *Delete = Boot ? Map.BootOptionDel : Map.DriverOptionDel;
  UINT8 *Mark = Boot ? Map.BootOptionDelMark : Map.DriverOptionDelMark;
  UINT8 *SavedDelete =
      Boot ? Private->SavedNvData.BootOptionDel : Private->SavedNvData.DriverOptionDel;
  UINT16 Offset = Boot ? offsetof(BMM_FAKE_NV_DATA, BootOptionDel)
                       : offsetof(BMM_FAKE_NV_DATA, DriverOptionDel);
  // Index serves the menu, the flag arrays, the question id and the storage offset alike, as each
  // flag is one byte. The boot option at index 2 gets question id 0x185C + 2 = 0x185E.
  for (UINTN Index = 0; Index < Menu->MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(Menu, Index);
    BMM_LOAD_CONTEXT *Context = LoadContext(Entry);
    // Legacy options get no check box, but Index still advances, so the boxes that follow stay
    // matched to their entries.
    if (Boot && Context->IsLegacyBoot) {
      continue;
    }
    Context->ToDelete = FALSE;
    // A flag set without its mark is dropped from the map and the saved copy together, so the two
    // still agree and no change appears pending.
    if (Delete[Index] != 0 && Mark[Index] == 0) {
      Delete[Index] = 0;
      SavedDelete[Index] = 0;
    }
    (VOID) HiiCreateCheckBoxOpCode(
        mStartOpCodeHandle, (EFI_QUESTION_ID)(QUESTION_ID_OFFSET + Offset + Index),
        VARSTORE_ID_BOOT_MAINT, (UINT16)(Offset + Index), Entry->DisplayStringToken,
        Entry->HelpStringToken, EFI_IFR_FLAG_CALLBACK, 0, nullptr);
  }
  BmmUpdatePageEnd(Private);
}

// Like the delete page, it is sent to the form in CurrentPageId, which the caller must have set.
VOID BmmBuildOrderPage(BMM_PRIVATE *Private, BOOLEAN Boot) {
  BMM_MENU *Menu = Boot ? &BootOptionMenu : &DriverOptionMenu;
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  UINT32 *Order = Boot ? Map.BootOptionOrder : Map.DriverOptionOrder;
  UINT32 *Saved =
      Boot ? Private->SavedNvData.BootOptionOrder : Private->SavedNvData.DriverOptionOrder;
  Private->AskSave = TRUE;
  BmmUpdatePageStart(Private);
  // An order equal to the saved one carries no edits, so it is filled afresh from the menu. A
  // differing order is the user's unsaved arrangement and is kept.
  if (CompareMem(Order, Saved, sizeof(Map.BootOptionOrder)) == 0) {
    if (Boot) {
      BmmFillBootOrder(Private);
    } else {
      BmmFillDriverOrder(Private);
    }
  }
  VOID *Options = HiiNewOpCodeHandle();
  // clang-format off
  ASSERT(Options != ((void *) 0));
  // clang-format on
  if (Options == nullptr) {
    return;
  }
  // Rows follow the form map's order, not the menu's, and end at the first 0. A stored number that
  // matches no menu entry yields no row.
  for (UINTN Position = 0; Position < MAX_MENU_NUMBER && Order[Position] != 0; Position++) {
    for (UINTN Index = 0; Index < Menu->MenuNumber; Index++) {
      BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(Menu, Index);
      // Stored numbers are one higher than option numbers: a stored 4 finds option 3. The row's
      // value keeps the shifted form, so it can go back into the array unchanged.
      if (Entry->OptionNumber + 1 == Order[Position]) {
        (VOID) HiiCreateOneOfOptionOpCode(Options, Entry->DisplayStringToken, 0,
                                          EFI_IFR_TYPE_NUM_SIZE_32, Order[Position]);
        break;
      }
    }
  }
  if (Menu->MenuNumber != 0) {
    UINT16 Offset = Boot ? offsetof(BMM_FAKE_NV_DATA, BootOptionOrder)
                         : offsetof(BMM_FAKE_NV_DATA, DriverOptionOrder);
    (VOID) HiiCreateOrderedListOpCode(
        mStartOpCodeHandle, Boot ? kBootOrderQuestion : kDriverOrderQuestion,
        VARSTORE_ID_BOOT_MAINT, Offset, STR_CHANGE_ORDER, STR_CHANGE_ORDER, 0, 0,
        EFI_IFR_TYPE_NUM_SIZE_32, MAX_MENU_NUMBER, Options, nullptr);
  }
  HiiDeleteOpCodeHandle(Options);
  BmmUpdatePageEnd(Private);
}

// Keeps a copy of the chosen path for the new option, shows the file name as subtitle and opens
// the description page. FilePath must not be the pending context's own FilePathList, because that
// is freed before FilePath is duplicated. A null path is accepted and gives a blank subtitle. The
// result is TRUE even if the page could not be shown.
BOOLEAN BmmUpdateOptionPage(EFI_FORM_ID FormId, EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  BMM_PRIVATE *Private = mBmmCallbackInfo;
  BMM_LOAD_CONTEXT *Pending = Private->PendingLoadContext;
  if (Pending->FilePathList != nullptr) {
    FreePool(Pending->FilePathList);
  }
  Pending->FilePathList = FilePath != nullptr ? DuplicateDevicePath(FilePath) : nullptr;
  CHAR16 *Name = BmmFileNameOfPath(FilePath);
  EFI_STRING_ID Subtitle =
      Name != nullptr ? HiiSetStringById(Private->BmmHiiHandle, 0, Name) : STR_BLANK;
  if (Name != nullptr) {
    FreePool(Name);
  }
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  BMM_FAKE_NV_DATA &Saved = Private->SavedNvData;
  // Without a pending change, text left from an earlier option is cleared in both the map and the
  // saved copy, so the fields start empty and count as unedited. When the changed flag is set,
  // what was typed is kept.
  if (FormId == FORM_BOOT_ADD_ID && Map.BootOptionChanged == 0) {
    ZeroMem(Map.BootOptionalData, sizeof(Map.BootOptionalData));
    ZeroMem(Map.BootDescriptionData, sizeof(Map.BootDescriptionData));
    ZeroMem(Saved.BootOptionalData, sizeof(Saved.BootOptionalData));
    ZeroMem(Saved.BootDescriptionData, sizeof(Saved.BootDescriptionData));
  } else if (FormId == FORM_DRV_ADD_FILE_ID && Map.DriverOptionChanged == 0) {
    ZeroMem(Map.DriverOptionalData, sizeof(Map.DriverOptionalData));
    ZeroMem(Map.DriverDescriptionData, sizeof(Map.DriverDescriptionData));
    ZeroMem(Saved.DriverOptionalData, sizeof(Saved.DriverOptionalData));
    ZeroMem(Saved.DriverDescriptionData, sizeof(Saved.DriverDescriptionData));
  }
  BmmRefreshUpdateData();
  // BmmUpdatePageStart and BmmUpdatePageEnd are not used because this form already has its save
  // and discard actions in DescriptionForm. Only the subtitle is generated.
  StartLabel()->Number = FormId;
  (VOID) HiiCreateSubtitleOpCode(mStartOpCodeHandle, Subtitle, 0, 0, 0);
  UpdateForm(FormId, mStartOpCodeHandle, mEndOpCodeHandle);
  if (Private->FormBrowser != nullptr) {
    // Opens a nested browser session on this form and returns once that session ends.
    EFI_STATUS Status = Private->FormBrowser->SendForm(Private->FormBrowser, &Private->BmmHiiHandle,
                                                       1, (EFI_GUID *)&gBootMaintFormSetGuid,
                                                       FormId, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR, "[BootMaint] the description page: %r\n", Status));
    }
  }
  return TRUE;
}

BOOLEAN BootOptionFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  return BmmUpdateOptionPage(FORM_BOOT_ADD_ID, FilePath);
}

BOOLEAN DriverOptionFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  return BmmUpdateOptionPage(FORM_DRV_ADD_FILE_ID, FilePath);
}

// Boots the file through a load option built in memory, with the file name as its description.
// FALSE means no file name could be taken from the path; after that point the result is TRUE,
// whether or not the option could be built or started.
BOOLEAN BootFromFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  CHAR16 *Description = BmmFileNameOfPath(FilePath);
  if (Description == nullptr) {
    return FALSE;
  }
  BM_LOAD_OPTION Option;
  EFI_STATUS Status = BootManagerInitLoadOption(&Option, 0, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                                Description, FilePath, nullptr, 0);
  if (!EFI_ERROR(Status)) {
    (VOID) gST->ConOut->ClearScreen(gST->ConOut);
    auto *Extension = (FORM_BROWSER_EXTENSION_PROTOCOL *)LocateProtocolInterface(
        &gFormBrowserExtensionProtocolGuid);
    // A pending reset is raised before the boot, while the setup console mode is still in place.
    if (Extension != nullptr && Extension->IsResetRequired()) {
      FrontPageResetReminder();
    }
    (VOID) BmmSwitchConsoleMode(FALSE);
    // Returns when the boot fails or the started image exits, which is why the setup console mode
    // is restored right after it.
    BootManagerBoot(&Option);
    (VOID) BmmSwitchConsoleMode(TRUE);
    (VOID) BootManagerFreeLoadOption(&Option);
  }
  FreePool(Description);
  return TRUE;
}

// The column and row settings are changed only once the mode itself has been applied, so a failed
// switch leaves them as they were. IsSetupMode chooses between the setup and boot sizes in the
// record, which is filled before each switch.
EFI_STATUS BmmSwitchConsoleMode(BOOLEAN IsSetupMode) {
  ConsoleModeRecordFill(&mBmmConsoleMode);
  EFI_STATUS Status = ConsoleModeRecordApply(&mBmmConsoleMode, IsSetupMode);
  if (!EFI_ERROR(Status)) {
    Status = LibPcdSet32(PCD_CONOUT_COLUMNS,
                         IsSetupMode ? mBmmConsoleMode.SetupColumns : mBmmConsoleMode.BootColumns);
    ASSERT_EFI_ERROR(Status);
    Status = LibPcdSet32(PCD_CONOUT_ROWS,
                         IsSetupMode ? mBmmConsoleMode.SetupRows : mBmmConsoleMode.BootRows);
    ASSERT_EFI_ERROR(Status);
  }
  return Status;
}
