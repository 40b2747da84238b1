// The explorer's form set: its registration in the image, the configuration access that has
// no storage, and the view's page built between the labels of form 0x1000.
#include "FileExplorerStrings.h"
#include "Guid/IfrExtension.h"
#include "Protocol/DevicePath.h"
#include "setup/file-explorer/FileExplorerPrivate.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeBuffer.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/IfrBuilder.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"

// Publishes the explorer's forms for the image and turns the current menu into the opcodes of the
// main form. FileExplorerInit has to succeed before a page can be updated, since it supplies the
// HII handle that FileExplorerUpdatePage writes to. Each update gives the entries a fresh run of
// question ids, and FileExplorerEntryOfQuestion turns an id from the callback back into its entry
// using the same base and count. Failures while building are left in mExplorerError, because the
// update itself returns nothing.
constinit FILE_EXPLORER_PRIVATE gFileExplorerPrivate = {
    FILE_EXPLORER_PRIVATE_SIGNATURE,
    nullptr,
    nullptr,
    {FileExplorerExtractConfig, FileExplorerRouteConfig, FileExplorerCallback},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};
// The distance of the page's first entry from FILE_OPTION_OFFSET, not a complete question id.
constinit UINT16 FileQuestionBase = 0;
// This id and the next step on with each directory page and are not reset by
// FileExplorerStartPage.
constinit UINT16 NewFileGotoId = NEW_FILE_GOTO_BASE;
constinit UINT16 NewFolderGotoId = NEW_FOLDER_GOTO_BASE;

namespace {

using ifr::Question;

// The form that names a new file or folder: the name (its question id), then the actions to
// create it (the next id) or not (the one after).
constexpr auto NameForm(EFI_FORM_ID FormId, EFI_STRING_ID Title, EFI_QUESTION_ID NameQuestion,
                        EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID CreateText) {
  // With NameQuestion N the questions are N, N + 1 and N + 2. The length limit is the one the
  // callback checks again when it takes the typed name.
  return ifr::Form(
      FormId, Title,
      ifr::String({NameQuestion, 0, 0, Prompt, Help, EFI_IFR_FLAG_CALLBACK}, 2,
                  FILE_EXPLORER_NAME_LENGTH),
      ifr::Subtitle(STR_NULL_STRING),
      ifr::Action({EFI_QUESTION_ID(NameQuestion + 1), 0, 0, CreateText, STR_NULL_STRING,
                   EFI_IFR_FLAG_CALLBACK},
                  0),
      ifr::Action({EFI_QUESTION_ID(NameQuestion + 2), 0, 0, STR_DISCARD_CREATE_AND_EXIT,
                   STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK},
                  0));
}
// NameForm computes its action ids by addition while the callback switches on the named constants.
// If the two drifted apart, pressing an action would reach the wrong case, so the build stops
// instead.
static_assert(KEY_VALUE_CREATE_FILE_AND_EXIT == KEY_VALUE_INPUT_FILE_NAME + 1 &&
              KEY_VALUE_NO_CREATE_FILE_AND_EXIT == KEY_VALUE_INPUT_FILE_NAME + 2 &&
              KEY_VALUE_CREATE_FOLDER_AND_EXIT == KEY_VALUE_INPUT_FOLDER_NAME + 1 &&
              KEY_VALUE_NO_CREATE_FOLDER_AND_EXIT == KEY_VALUE_INPUT_FOLDER_NAME + 2);

// The main form holds just its two labels, and FileExplorerUpdatePage supplies what goes between
// them. The two name forms are fixed and are reached through the references at the top of a
// directory page.
constexpr auto kForms = ifr::FormPackageArray(ifr::FormSet(
    gFileExplorerFormSetGuid, STR_FILE_EXPLORER_TITLE, STR_NULL_STRING,
    ifr::Classes(gFileExplorerFormSetGuid),
    ifr::DefaultStore(STR_NULL_STRING, EFI_HII_DEFAULT_CLASS_STANDARD),
    ifr::DefaultStore(STR_NULL_STRING, 0x100),
    ifr::Form(FORM_FILE_EXPLORER_ID, STR_FILE_EXPLORER_TITLE, ifr::Label(LABEL_FILE_EXPLORER_START),
              ifr::Label(LABEL_END)),
    NameForm(FORM_ADD_NEW_FILE_ID, STR_CREATE_NEW_FILE_TITLE, KEY_VALUE_INPUT_FILE_NAME,
             STR_FILE_NAME_PROMPT, STR_FILE_NAME_HELP, STR_CREATE_FILE_AND_EXIT),
    NameForm(FORM_ADD_NEW_DIR_ID, STR_CREATE_NEW_FOLDER_TITLE, KEY_VALUE_INPUT_FOLDER_NAME,
             STR_FOLDER_NAME_PROMPT, STR_FOLDER_NAME_HELP, STR_CREATE_FOLDER_AND_EXIT)));

struct HII_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// A device path is walked by adding each node's length, so the end node must follow without
// padding: 20 bytes of vendor node and 4 of end node make 24.
static_assert(sizeof(HII_VENDOR_DEVICE_PATH) == 24 &&
              offsetof(HII_VENDOR_DEVICE_PATH, End) == sizeof(VENDOR_DEVICE_PATH));

// Node lengths are stored low byte first. The GUID stays zero here and is filled in on the pool
// copy.
constexpr HII_VENDOR_DEVICE_PATH kVendorDevicePathTemplate = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, {}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Owned from FileExplorerInit to FileExplorerTeardown. The handle database keeps this pointer
// while the protocol is installed, so the memory must outlive the registration.
constinit HII_VENDOR_DEVICE_PATH *gHiiVendorDevicePath = nullptr;

// At most this many entries of one directory are on the page, so that the question ids of two
// pages in a row never meet below 0x10000 (the rest of such a directory is not offered).
constexpr UINTN kMaxPageEntries = 0x2000;
// Entries on the page shown last.
constinit UINTN mPageEntries = 0;

// Steps to the next id and wraps inside the range: Base gives Base + 1, and Base + NEW_GOTO_RANGE
// - 1 gives Base again.
UINT16 NextInRange(UINT16 Id, UINT16 Base) {
  return (UINT16)(Base + (UINT16)(Id + 1 - Base) % NEW_GOTO_RANGE);
}

// The page's question ids move past the ids of the page before, and start again at the bottom
// when the new page would pass bit 15.
VOID MoveQuestionBase(UINTN Entries) {
  // mPageEntries still counts the page before. The step is at least 200: from base 200, a page of
  // 30 entries moves the base to 400 and one of 500 moves it to 700. After FileExplorerStartPage
  // the first page therefore starts at 200.
  UINTN Next = (UINTN)FileQuestionBase + (mPageEntries > 200 ? mPageEntries : 200);
  // With the offset at bit 15 (0x8000) and at most 0x2000 entries a page, a restart happens only
  // when Next is above 0x6000, so the old base was above 0x4000. The new page ends below 0x2000
  // and cannot meet it.
  if (Next + Entries > FILE_OPTION_OFFSET) {
    Next = 0;
  }
  FileQuestionBase = (UINT16)Next;
  mPageEntries = Entries;
}

BOOLEAN AddLabel(VOID *OpCodeHandle, UINT16 Number) {
  EFI_IFR_GUID_LABEL Label{};
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number = Number;
  return HiiCreateGuidOpCode(OpCodeHandle, &gIfrExtensionGuid, &Label, sizeof(Label)) != nullptr;
}

BOOLEAN AddText(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  EFI_IFR_TEXT OpCode{};
  OpCode.Statement.Prompt = Prompt;
  OpCode.Statement.Help = Help;
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_TEXT_OP, sizeof(OpCode)) != nullptr;
}

// A file is an action without a configuration string: the 15-byte form of the opcode.
BOOLEAN AddFileAction(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt) {
  EFI_IFR_ACTION OpCode{};
  OpCode.Question.Header.Prompt = Prompt;
  OpCode.Question.Header.Help = STR_NULL_STRING;
  OpCode.Question.QuestionId = QuestionId;
  OpCode.Question.Flags = EFI_IFR_FLAG_CALLBACK;
  // The size stops short of QuestionConfig, which leaves that field out of the emitted opcode.
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_ACTION_OP,
                       offsetof(EFI_IFR_ACTION, QuestionConfig)) != nullptr;
}

}  // namespace

VOID FileExplorerInit(const EFI_GUID *ImageFileGuid) {
  gHiiVendorDevicePath = (HII_VENDOR_DEVICE_PATH *)AllocatePoolCopy(
      sizeof(kVendorDevicePathTemplate), &kVendorDevicePathTemplate);
  // clang-format off
  ASSERT(gHiiVendorDevicePath != ((void *) 0));
  // clang-format on
  if (gHiiVendorDevicePath == nullptr) {
    // DriverHandle is still null here, which tells FileExplorerTeardown that there is nothing to
    // uninstall.
    return;
  }
  // The GUID must be in place before the install, which compares the whole path with those already
  // registered.
  gHiiVendorDevicePath->VendorDevicePath.Guid = *ImageFileGuid;
  // DriverHandle is null on entry, so the firmware creates a new handle and stores it there. A
  // device path that is already in the handle database makes the call fail with
  // EFI_ALREADY_STARTED.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gFileExplorerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, gHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &gFileExplorerPrivate.ConfigAccess, nullptr);
  if (Status == EFI_ALREADY_STARTED) {
    // Another instance of this image owns the explorer.
    gFileExplorerPrivate.DriverHandle = nullptr;
    return;
  }
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    gFileExplorerPrivate.DriverHandle = nullptr;
    return;
  }
  // The package list is tied to DriverHandle, so it can only be added once the protocols are
  // installed.
  gFileExplorerPrivate.FeHiiHandle =
      HiiAddPackageList(&gFileExplorerFormSetGuid, gFileExplorerPrivate.DriverHandle, kForms.Data,
                        FileExplorerStrings, nullptr);
  // clang-format off
  ASSERT(gFileExplorerPrivate.FeHiiHandle != ((void *) 0));
  // clang-format on
  gFileExplorerPrivate.FormBrowser =
      (EFI_FORM_BROWSER2_PROTOCOL *)LocateProtocolInterface(&gEfiFormBrowser2ProtocolGuid);
  ASSERT(gFileExplorerPrivate.FormBrowser != nullptr);
  // The static initializer leaves the links null. The head must point to itself before the list
  // can be tested or added to.
  InitListHead(&mFsOptionMenu.Head);
  mFsOptionMenu.MenuNumber = 0;
}

VOID FileExplorerTeardown() {
  // Each resource is cleared once released, so a second call does nothing.
  if (gFileExplorerPrivate.DriverHandle != nullptr) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        gFileExplorerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, gHiiVendorDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &gFileExplorerPrivate.ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    if (gFileExplorerPrivate.FeHiiHandle != nullptr) {
      HiiRemovePackageList(gFileExplorerPrivate.FeHiiHandle);
      gFileExplorerPrivate.FeHiiHandle = nullptr;
    }
    gFileExplorerPrivate.DriverHandle = nullptr;
  }
  // Freed only after the uninstall, and outside the handle test, because FileExplorerInit can fail
  // with the copy already allocated.
  if (gHiiVendorDevicePath != nullptr) {
    FreePool(gHiiVendorDevicePath);
    gHiiVendorDevicePath = nullptr;
  }
}

EFI_STATUS EFIAPI FileExplorerExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                            CONST CHAR16 *Request, EFI_STRING *Progress,
                                            EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  // Progress at the start of the request says that no part of it was processed. A null Request is
  // let through, whereas FileExplorerRouteConfig refuses a null Configuration.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FileExplorerRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                          CONST CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  return EFI_NOT_FOUND;
}

// Forgets the ids of an earlier run. With a count of 0 no question id resolves to an entry until
// the next update.
VOID FileExplorerStartPage() {
  FileQuestionBase = 0;
  mPageEntries = 0;
}

VOID FileExplorerUpdatePage() {
  FE_MENU *Menu = gFileExplorerPrivate.CurrentMenu;
  VOID *StartOpCodeHandle = HiiNewOpCodeHandle();
  VOID *EndOpCodeHandle = HiiNewOpCodeHandle();
  // Built stays true only while every step succeeds. Once it is false the loop stops and the form
  // is left as it was.
  BOOLEAN Built = StartOpCodeHandle != nullptr && EndOpCodeHandle != nullptr &&
                  AddLabel(StartOpCodeHandle, LABEL_FILE_EXPLORER_START) &&
                  AddLabel(EndOpCodeHandle, LABEL_END);
  UINTN Entries = Menu->MenuNumber < kMaxPageEntries ? Menu->MenuNumber : kMaxPageEntries;
  // Must come before any id is computed, since the ids below use the new base.
  MoveQuestionBase(Entries);
  BOOLEAN NewItemsShown = FALSE;
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head);
       Built && Index < Entries && !IsListHeadNode(&Menu->Head, Link);
       Link = GetNodeAfter(&Menu->Head, Link), Index++) {
    FE_MENU_ENTRY *MenuEntry = CR(Link, FE_MENU_ENTRY, Link, FE_MENU_ENTRY_SIGNATURE);
    FE_FILE_CONTEXT *FileContext = MenuEntry->FileContext;
    // Entries of the volume list are volume roots and skip this. The flag keeps the block to once
    // per page.
    if (!FileContext->IsVolumeRoot && !NewItemsShown) {
      // In a directory: the two "new" entries and a blank line come first.
      Built = HiiCreateRefOpCode(StartOpCodeHandle, FORM_ADD_NEW_FILE_ID, STR_NEW_FILE_TITLE,
                                 STR_NEW_FILE_HELP, EFI_IFR_FLAG_CALLBACK, NewFileGotoId) &&
              HiiCreateRefOpCode(StartOpCodeHandle, FORM_ADD_NEW_DIR_ID, STR_NEW_FOLDER_TITLE,
                                 STR_NEW_FOLDER_HELP, EFI_IFR_FLAG_CALLBACK, NewFolderGotoId) &&
              AddText(StartOpCodeHandle, STR_NULL_STRING, STR_NULL_STRING);
      NewFileGotoId = NextInRange(NewFileGotoId, NEW_FILE_GOTO_BASE);
      NewFolderGotoId = NextInRange(NewFolderGotoId, NEW_FOLDER_GOTO_BASE);
      NewItemsShown = TRUE;
    }
    // With the offset at 0x8000, base 200 and index 3 give 0x80CB. FileExplorerEntryOfQuestion
    // undoes this: 0xCB is 203, less 200 is entry 3.
    EFI_QUESTION_ID QuestionId = (EFI_QUESTION_ID)(FILE_OPTION_OFFSET + FileQuestionBase + Index);
    // A directory refers back to this same form, so the browser stays on it while the callback
    // replaces its contents. A file is a plain action that leads nowhere.
    if (Built && FileContext->IsDirectory) {
      Built = HiiCreateRefOpCode(StartOpCodeHandle, FORM_FILE_EXPLORER_ID,
                                 MenuEntry->DisplayStringToken, STR_NULL_STRING,
                                 EFI_IFR_FLAG_CALLBACK, QuestionId) != nullptr;
    } else if (Built) {
      Built = AddFileAction(StartOpCodeHandle, QuestionId, MenuEntry->DisplayStringToken);
    }
  }
  if (Built) {
    EFI_STATUS Status =
        HiiUpdateFormOpCodes(gFileExplorerPrivate.FeHiiHandle, &gFileExplorerFormSetGuid,
                             FORM_FILE_EXPLORER_ID, StartOpCodeHandle, EndOpCodeHandle);
    // The first error of a run is kept, and later ones do not overwrite it.
    if (EFI_ERROR(Status) && !EFI_ERROR(mExplorerError)) {
      mExplorerError = Status;
    }
  } else if (!EFI_ERROR(mExplorerError)) {
    mExplorerError = EFI_OUT_OF_RESOURCES;
  }
  // Either buffer may exist without the other when an allocation failed, so each is tested by
  // itself.
  if (StartOpCodeHandle != nullptr) {
    HiiDeleteOpCodeHandle(StartOpCodeHandle);
  }
  if (EndOpCodeHandle != nullptr) {
    HiiDeleteOpCodeHandle(EndOpCodeHandle);
  }
}

FE_MENU_ENTRY *FileExplorerEntryOfQuestion(EFI_QUESTION_ID QuestionId) {
  if ((QuestionId & FILE_OPTION_OFFSET) == 0) {
    return nullptr;
  }
  // The test against the base comes first because the subtraction is unsigned and would wrap for a
  // smaller offset. The menu can hold more entries than the page shows, so both counts are
  // checked. The one against MenuNumber also meets the condition that FileExplorerMenuEntryAt
  // asserts.
  UINTN Offset = QuestionId & FILE_OPTION_MASK;
  // An id of an earlier page names nothing now.
  if (Offset < FileQuestionBase || Offset - FileQuestionBase >= mPageEntries ||
      Offset - FileQuestionBase >= gFileExplorerPrivate.CurrentMenu->MenuNumber) {
    return nullptr;
  }
  return FileExplorerMenuEntryAt(gFileExplorerPrivate.CurrentMenu, Offset - FileQuestionBase);
}
