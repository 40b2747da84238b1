// The front page form: the language one-of, the gotos to the form sets of the front-page class,
// Continue and Reset; its configuration access, which has no store.
#include "FrontPageStrings.h"
#include "Guid/GlobalVariable.h"
#include "Guid/IfrExtension.h"
#include "Protocol/DevicePath.h"
#include "setup/front-page/FrontPage.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiFormPackage.h"
#include "support/uefi/HiiOpCodeCreators.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

// Builds the front page form at run time and answers the form browser's calls for it.
// FrontPageBuildForm gathers the language question, a goto for each listed form set and the two
// actions behind a start label, then updates the form; FrontPageFormCallback later acts on the
// user's choices. Both sides walk gLanguageString with NextLanguageCode, and a code's position
// there is its option value, so the list must not change in between. The language list and its
// names are kept across builds, while the driver list is made anew. The page's HII handle must
// exist first, because new strings are added to it.
constinit CHAR8 *gLanguageString = nullptr;
// Runs parallel to gLanguageString: entry n is the display name of the n-th code.
constinit EFI_STRING_ID *gLanguageToken = nullptr;
// An entry with PromptId 0 ends the list, so no used entry may have that value.
constinit HII_DRIVER_ENTRY *gHiiDriverList = nullptr;

namespace {

// Used when no "PlatformLangCodes" can be had; its four codes become options 0 to 3.
constexpr CHAR8 kDefaultLanguageCodes[] = "en;fr;en-US;fr-FR";
constexpr UINTN kDriverListGrowth = 8;
// The longest language code a list may hold (RFC 4646 allows 35 characters and more).
constexpr UINTN kLanguageCodeMax = 64;

// Position of the current language in gLanguageString. Building the form and a change by the user
// set it, and the browser's retrieve call reads it; it stays as it was when no code matches
// "PlatformLang".
constinit UINT8 mCurrentLanguageIndex = 0;

// The display name of Lang: string 1 of the page in that language, else the code itself; a new
// string of the page.
EFI_STRING_ID LanguageToken(EFI_HII_HANDLE HiiHandle, const CHAR8 *Lang) {
  EFI_HII_STRING_PROTOCOL *HiiString = LocateHiiString();
  CHAR16 *Name = nullptr;
  UINTN Size = 0;
  // The call with size 0 only asks how much room the name needs, so "buffer too small" is the good
  // answer here. Any other result leads to the fallback below.
  if (HiiString != nullptr &&
      HiiString->GetString(HiiString, Lang, HiiHandle, STR_LANGUAGE_NAME, nullptr, &Size,
                           nullptr) == EFI_BUFFER_TOO_SMALL) {
    Name = (CHAR16 *)AllocateZeroedPool(Size);
    if (Name != nullptr) {
      EFI_STATUS Status =
          HiiString->GetString(HiiString, Lang, HiiHandle, STR_LANGUAGE_NAME, Name, &Size, nullptr);
      ASSERT_EFI_ERROR(Status);
    }
  }
  // Also reached when the name exists but there was no memory for it: "fr" is then shown as "fr".
  if (Name == nullptr) {
    UINTN Length = AsciiStrLen(Lang);
    Name = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
    if (Name == nullptr) {
      return 0;
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      Name[Index] = (CHAR16)(UINT8)Lang[Index];
    }
  }
  EFI_STRING_ID Id = HiiSetStringById(HiiHandle, 0, Name);
  FreePool(Name);
  return Id;
}

// The language one-of and the empty line behind it.
VOID AddLanguageList(VOID *StartOpCodes) {
  EFI_HII_HANDLE HiiHandle = gFrontPagePrivate.HiiHandle;
  CHAR8 *PlatformLang = nullptr;
  (VOID) GetGlobalVariableAlloc(u"PlatformLang", (VOID **)&PlatformLang, nullptr);
  // Read on the first build only; later builds reuse the list, so option values keep their
  // meaning.
  if (gLanguageString == nullptr) {
    UINTN Size = 0;
    (VOID) GetGlobalVariableAlloc(u"PlatformLangCodes", (VOID **)&gLanguageString, &Size);
    // A stored list need not end in a NUL: only what it holds counts.
    if (gLanguageString != nullptr) {
      // The extra zeroed byte closes the list: 5 stored bytes "en;fr" become 6, the last one 0. If
      // this allocation fails, the default list below takes over.
      CHAR8 *Closed = (CHAR8 *)AllocateZeroedPool(Size + 1);
      if (Closed != nullptr) {
        CopyMem(Closed, gLanguageString, Size);
      }
      FreePool(gLanguageString);
      gLanguageString = Closed;
    }
    if (gLanguageString == nullptr) {
      gLanguageString =
          (CHAR8 *)AllocatePoolCopy(sizeof(kDefaultLanguageCodes), kDefaultLanguageCodes);
    }
  }
  // Without any list there is neither a question nor an empty line.
  if (gLanguageString == nullptr) {
    if (PlatformLang != nullptr) {
      FreePool(PlatformLang);
    }
    return;
  }
  UINTN Count = 0;
  // A first pass only counts the codes, to size the token array before it is filled.
  for (CHAR8 *Cursor = gLanguageString; *Cursor != 0;) {
    CHAR8 Lang[kLanguageCodeMax];
    NextLanguageCode(&Cursor, Lang);
    Count++;
  }
  // Made once, so that a rebuilt form does not add the same names to the page again. The one spare
  // entry keeps the size above zero for an empty list.
  if (gLanguageToken == nullptr) {
    gLanguageToken = (EFI_STRING_ID *)AllocateZeroedPool((Count + 1) * sizeof(EFI_STRING_ID));
    if (gLanguageToken != nullptr) {
      UINTN Index = 0;
      for (CHAR8 *Cursor = gLanguageString; *Cursor != 0; Index++) {
        CHAR8 Lang[kLanguageCodeMax];
        NextLanguageCode(&Cursor, Lang);
        gLanguageToken[Index] = LanguageToken(HiiHandle, Lang);
      }
    }
  }
  VOID *Options = HiiNewOpCodeHandle();
  // Without the names there is nothing to offer, and the question is left out.
  if (Options != nullptr && gLanguageToken != nullptr) {
    UINTN Index = 0;
    // The option values are 8 bits wide: a list of more codes offers the first 256.
    for (CHAR8 *Cursor = gLanguageString; *Cursor != 0 && Index <= 0xFF; Index++) {
      CHAR8 Lang[kLanguageCodeMax];
      NextLanguageCode(&Cursor, Lang);
      // The whole code must match: "en-US" does not select "en". The matching option becomes the
      // default and its position the current index.
      BOOLEAN Current = PlatformLang != nullptr && AsciiStrCompare(Lang, PlatformLang) == 0;
      if (Current) {
        mCurrentLanguageIndex = (UINT8)Index;
      }
      (VOID) HiiCreateOneOfOptionOpCode(Options, gLanguageToken[Index],
                                        Current ? EFI_IFR_OPTION_DEFAULT : 0,
                                        EFI_IFR_TYPE_NUM_SIZE_8, Index);
    }
    (VOID) HiiCreateOneOfOpCode(StartOpCodes, FRONT_PAGE_KEY_LANGUAGE, 0, 0, STR_LANGUAGE_SELECT,
                                STR_LANGUAGE_SELECT_HELP, EFI_IFR_FLAG_CALLBACK,
                                EFI_IFR_NUMERIC_SIZE_1, Options);
  }
  // Options is a buffer apart from StartOpCodes and is freed here whether or not the question was
  // made.
  if (Options != nullptr) {
    HiiDeleteOpCodeHandle(Options);
  }
  (VOID) HiiCreateSubtitleOpCode(StartOpCodes, STR_NULL_STRING, 0, 0, 0);
  if (PlatformLang != nullptr) {
    FreePool(PlatformLang);
  }
}

// A copy of a form set's string as a new string of the front page ("Missing String" when it
// cannot be read).
EFI_STRING_ID CopyString(EFI_HII_HANDLE From, EFI_STRING_ID Id) {
  // A string ID has meaning only within its own package list, so the text itself has to be carried
  // over to the front page's list. 0 is returned when neither the text nor the placeholder can be
  // read.
  CHAR16 *Text = HiiGetStringById(From, Id);
  if (Text == nullptr) {
    Text = HiiGetStringById(gStringPackHandle, STR_MISSING_STRING);
  }
  if (Text == nullptr) {
    return 0;
  }
  EFI_STRING_ID Copy = HiiSetStringById(gFrontPagePrivate.HiiHandle, 0, Text);
  FreePool(Text);
  return Copy;
}

// gHiiDriverList anew: every package list with a form set of the front-page class.
VOID BuildDriverList() {
  // The entries are built from scratch each time, as the package lists in the database may have
  // changed since the last build.
  if (gHiiDriverList != nullptr) {
    FreePool(gHiiDriverList);
  }
  UINTN Capacity = kDriverListGrowth;
  gHiiDriverList = (HII_DRIVER_ENTRY *)AllocateZeroedPool(Capacity * sizeof(HII_DRIVER_ENTRY));
  EFI_HII_HANDLE *Handles = HiiGetAllHandles();
  // If only the handles are missing, the zeroed list stays and reads as empty; if the list is
  // missing, FrontPageBuildForm checks for null.
  if (gHiiDriverList == nullptr || Handles == nullptr) {
    if (Handles != nullptr) {
      FreePool(Handles);
    }
    return;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    EFI_GUID FormSetGuid;
    EFI_STRING_ID TitleId = 0, HelpId = 0;
    if (!FindFormSetOfClass(Handles[Index], &gFrontPageClassGuid, &FormSetGuid, &TitleId,
                            &HelpId)) {
      continue;
    }
    HII_DRIVER_ENTRY &Entry = gHiiDriverList[Used];
    Entry.PromptId = CopyString(Handles[Index], TitleId);
    Entry.HelpId = CopyString(Handles[Index], HelpId);
    // A zero prompt would end the list for its readers. The entry is not counted, so the next
    // match overwrites it.
    if (Entry.PromptId == 0) {
      continue;
    }
    CHAR16 *PathText = HiiDriverPathText(Handles[Index]);
    // A driver without a device path still gets its entry; DevicePathId then stays 0.
    if (PathText != nullptr) {
      Entry.DevicePathId = HiiSetStringById(gFrontPagePrivate.HiiHandle, 0, PathText);
      FreePool(PathText);
    }
    CopyGuid(&Entry.FormSetGuid, &FormSetGuid);
    Used++;
    // One zeroed entry always ends the list.
    if (Used + 1 >= Capacity) {
      // With a capacity of 8 this happens once 7 entries are used: entry 7 is the zeroed end, and
      // the list grows to 16.
      HII_DRIVER_ENTRY *Grown = (HII_DRIVER_ENTRY *)ResizePool(
          Capacity * sizeof(HII_DRIVER_ENTRY),
          (Capacity + kDriverListGrowth) * sizeof(HII_DRIVER_ENTRY), gHiiDriverList);
      if (Grown == nullptr) {
        // With no room to grow, the entry just added is turned into the end mark and the scan
        // stops; the ones before it remain usable.
        gHiiDriverList[Used - 1].PromptId = 0;
        break;
      }
      // The new part is cleared by hand, since the end of the list depends on a zero PromptId
      // there.
      ZeroMem(Grown + Capacity, kDriverListGrowth * sizeof(HII_DRIVER_ENTRY));
      gHiiDriverList = Grown;
      Capacity += kDriverListGrowth;
    }
  }
  FreePool(Handles);
}

}  // namespace

// Returns an opcode buffer that starts with a label, by which the form update finds its place in
// the form. The caller deletes the handle; null means that nothing is left to delete.
VOID *NewLabelOpCodes(UINT16 Label) {
  VOID *OpCodes = HiiNewOpCodeHandle();
  if (OpCodes == nullptr) {
    return nullptr;
  }
  EFI_IFR_GUID_LABEL Template{};
  Template.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Template.Number = Label;
  if (HiiCreateGuidOpCode(OpCodes, &gIfrExtensionGuid, &Template, sizeof(Template)) == nullptr) {
    HiiDeleteOpCodeHandle(OpCodes);
    return nullptr;
  }
  return OpCodes;
}

// Goes from the package list to the driver handle it was registered on, then to that handle's
// device path and its text. Null when any of these steps has no result; the caller frees the text.
CHAR16 *HiiDriverPathText(EFI_HII_HANDLE HiiHandle) {
  ASSERT(HiiHandle != nullptr);
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  EFI_HANDLE DriverHandle = nullptr;
  if (Database == nullptr ||
      EFI_ERROR(Database->GetPackageListHandle(Database, HiiHandle, &DriverHandle))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(DriverHandle);
  return Path == nullptr ? nullptr : ConvertDevicePathToText(Path, FALSE, FALSE);
}

// Looks from *Offset on for a form set that lists ClassGuid. *Offset is moved past each opcode
// before that opcode is examined, so a further call resumes behind the last match. The outputs are
// written only on TRUE.
BOOLEAN NextFormSetOfClass(const UINT8 *Buffer, UINTN Size, UINTN *Offset,
                           const EFI_GUID *ClassGuid, EFI_GUID *FormSetGuid, EFI_STRING_ID *TitleId,
                           EFI_STRING_ID *HelpId) {
  while (*Offset + sizeof(EFI_IFR_OP_HEADER) <= Size) {
    const auto *FormSet = (const EFI_IFR_FORM_SET *)(Buffer + *Offset);
    UINTN Length = FormSet->Header.Length;
    // A zero length would keep the loop on the same opcode for ever, and one beyond the remaining
    // bytes would lead past the buffer.
    if (Length == 0 || Length > Size - *Offset) {
      return FALSE;
    }
    *Offset += Length;
    // Shorter than the opcode with its flags: no class list.
    if (Length < sizeof(EFI_IFR_FORM_SET)) {
      continue;
    }
    // The low two bits of Flags give the number of class GUIDs, 0 to 3, that follow the fixed part
    // of the opcode.
    UINTN Classes = FormSet->Flags & 0x3;
    for (UINTN Class = 0; Class < Classes; Class++) {
      UINTN At = sizeof(EFI_IFR_FORM_SET) + Class * sizeof(EFI_GUID);
      // The flags may claim more classes than the opcode has room for; those are not read.
      if (At + sizeof(EFI_GUID) > Length) {
        break;
      }
      EFI_GUID Listed;
      // Opcodes are packed without alignment, so GUIDs and IDs are copied out rather than read in
      // place.
      CopyMem(&Listed, (const UINT8 *)FormSet + At, sizeof(Listed));
      if (CompareGuid(&Listed, ClassGuid)) {
        CopyMem(FormSetGuid, &FormSet->Guid, sizeof(EFI_GUID));
        CopyMem(TitleId, &FormSet->FormSetTitle, sizeof(EFI_STRING_ID));
        CopyMem(HelpId, &FormSet->Help, sizeof(EFI_STRING_ID));
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Runs through every match in the list's opcodes, so with several form sets of the class the
// outputs are those of the last one. Without a match they are left untouched.
BOOLEAN FindFormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                           EFI_GUID *FormSetGuid, EFI_STRING_ID *TitleId, EFI_STRING_ID *HelpId) {
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(HiiGetFormSetOpCodes(HiiHandle, &Buffer, &Size))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Offset = 0;
       NextFormSetOfClass(Buffer, Size, &Offset, ClassGuid, FormSetGuid, TitleId, HelpId);) {
    Found = TRUE;
  }
  FreePool(Buffer);
  return Found;
}

// Copies the code at the cursor into Lang, which must hold kLanguageCodeMax characters, and moves
// on. For "en;fr" the first call gives "en" and leaves the cursor at "fr"; the second gives "fr"
// and leaves it at the NUL, where the callers' loops stop.
VOID NextLanguageCode(CHAR8 **Cursor, CHAR8 *Lang) {
  UINTN Index = 0;
  CHAR8 *Code = *Cursor;
  while (Code[Index] != 0 && Code[Index] != ';') {
    // A code longer than the buffer is cut, the cursor still moves past all of it.
    if (Index + 1 < kLanguageCodeMax) {
      Lang[Index] = Code[Index];
    }
    Index++;
  }
  // A code of 70 characters is cut to 63, with the NUL at index 63.
  Lang[Index < kLanguageCodeMax ? Index : kLanguageCodeMax - 1] = 0;
  // The separator is skipped but the final NUL is not, so the cursor cannot run past the list.
  if (Code[Index] == ';') {
    Index++;
  }
  *Cursor = Code + Index;
}

// Needs gFrontPagePrivate.HiiHandle. The order in which opcodes are added to StartOpCodes is the
// order in which they appear on the page.
VOID FrontPageBuildForm() {
  VOID *StartOpCodes = NewLabelOpCodes(LABEL_FRONT_PAGE_START);
  VOID *EndOpCodes = NewLabelOpCodes(LABEL_END);
  // clang-format off
  ASSERT(StartOpCodes != ((void *) 0));
  ASSERT(EndOpCodes != ((void *) 0));
  // clang-format on
  if (StartOpCodes == nullptr || EndOpCodes == nullptr) {
    return;
  }
  AddLanguageList(StartOpCodes);
  BuildDriverList();
  for (UINTN Index = 0; gHiiDriverList != nullptr && gHiiDriverList[Index].PromptId != 0; Index++) {
    // Each goto gets its own question ID, counted up from FRONT_PAGE_KEY_DRIVER. It carries no
    // callback flag, and FrontPageFormCallback refuses such IDs.
    const HII_DRIVER_ENTRY &Entry = gHiiDriverList[Index];
    (VOID) HiiCreateRefExOpCode(StartOpCodes, 0, Entry.PromptId, Entry.HelpId, 0,
                                (EFI_QUESTION_ID)(FRONT_PAGE_KEY_DRIVER + Index), 0,
                                &Entry.FormSetGuid, Entry.DevicePathId);
    if (Entry.EmptyLineAfter) {
      (VOID) HiiCreateSubtitleOpCode(StartOpCodes, STR_NULL_STRING, 0, 0, 0);
    }
  }
  (VOID) HiiCreateSubtitleOpCode(StartOpCodes, STR_NULL_STRING, 0, 0, 0);
  (VOID) HiiCreateActionOpCode(StartOpCodes, FRONT_PAGE_KEY_CONTINUE, STR_CONTINUE_PROMPT,
                               STR_CONTINUE_PROMPT, EFI_IFR_FLAG_CALLBACK, 0);
  (VOID) HiiCreateActionOpCode(StartOpCodes, FRONT_PAGE_KEY_RESET, STR_RESET_STRING,
                               STR_RESET_STRING, EFI_IFR_FLAG_CALLBACK, 0);
  // StartOpCodes carries the new content behind its label; EndOpCodes holds just the label that
  // marks where the replaced part ends.
  EFI_STATUS Status = HiiUpdateFormOpCodes(gFrontPagePrivate.HiiHandle, &gFrontPageFormSetGuid,
                                           FRONT_PAGE_FORM_ID, StartOpCodes, EndOpCodes);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[FrontPage] the form cannot be updated: %r\n", Status));
  }
  HiiDeleteOpCodeHandle(StartOpCodes);
  HiiDeleteOpCodeHandle(EndOpCodes);
}

// With no store behind the form, Progress is set to the start of the request to say that none of
// it was handled.
EFI_STATUS EFIAPI FrontPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                         CONST CHAR16 *Request, EFI_STRING *Progress,
                                         EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  return EFI_NOT_FOUND;
}

// As in FrontPageExtractConfig, Progress points at the very start: nothing was taken over.
EFI_STATUS EFIAPI FrontPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                       CONST CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FrontPageFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                        EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                        UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (QuestionId != FRONT_PAGE_KEY_CONTINUE && QuestionId != FRONT_PAGE_KEY_RESET &&
      QuestionId != FRONT_PAGE_KEY_LANGUAGE) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    // The language question is the only one with a value; having no store, it gets its current one
    // from here.
    if (QuestionId != FRONT_PAGE_KEY_LANGUAGE || Value == nullptr) {
      return EFI_UNSUPPORTED;
    }
    Value->u8 = mCurrentLanguageIndex;
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The exit request ends the browser's SendForm call, after which the application's entry point
  // tears the pages down and returns.
  if (QuestionId == FRONT_PAGE_KEY_CONTINUE) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    return EFI_SUCCESS;
  }
  if (QuestionId == FRONT_PAGE_KEY_RESET) {
    // A successful cold reset does not come back; the return below serves the case that it does.
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  UINTN Index = 0;
  // Counts codes until the chosen position is reached: with the default list, value 2 passes "en"
  // and "fr" and stops at "en-US". A null list skips the loop.
  for (CHAR8 *Cursor = gLanguageString; Cursor != nullptr && *Cursor != 0; Index++) {
    CHAR8 Lang[kLanguageCodeMax];
    NextLanguageCode(&Cursor, Lang);
    if (Index == Value->u8) {
      mCurrentLanguageIndex = Value->u8;
      // Non-volatile, so the choice outlasts a reset. The size includes the closing NUL.
      EFI_STATUS Status = gRT->SetVariable(
          (CHAR16 *)u"PlatformLang", (EFI_GUID *)&gEfiGlobalVariableGuid,
          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
          AsciiStrSize(Lang), Lang);
      return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    }
  }
  // clang-format off
  ASSERT(FALSE);
  // clang-format on
  return EFI_SUCCESS;
}
