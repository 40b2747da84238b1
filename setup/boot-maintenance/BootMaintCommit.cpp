// The commit of the boot maintenance pages: RouteConfig takes the submitted form map and writes
// each group of fields that differs from what the variables were last written from, in order:
// load options and their order, the time-out, the console output mode, the console variables.
// Each step's fields are taken as written as soon as it succeeds, so a later step that fails
// leaves nothing that a second submit would write twice (a new option above all).
#include "Guid/GlobalVariable.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/SimpleTextOut.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "setup/boot-manager-lib/LoadOption.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

namespace {

constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A step's outcome: the status and the offset of the field it failed on.
struct STEP_RESULT {
  EFI_STATUS Status;
  UINT16 Offset;
};

#define FIELD(Name) offsetof(BMM_FAKE_NV_DATA, Name), sizeof(BMM_FAKE_NV_DATA::Name)

BOOLEAN Differs(const BMM_PRIVATE *Private, UINTN Offset, UINTN Size) {
  return CompareMem((const UINT8 *)&Private->BmmFakeNvData + Offset,
                    (const UINT8 *)&Private->SavedNvData + Offset, Size) != 0;
}

// The field is as the variables now hold it.
VOID Keep(BMM_PRIVATE *Private, UINTN Offset, UINTN Size) {
  CopyMem((UINT8 *)&Private->SavedNvData + Offset, (const UINT8 *)&Private->BmmFakeNvData + Offset,
          Size);
}

BMM_LOAD_CONTEXT *LoadContext(BMM_MENU_ENTRY *Entry) { return (BMM_LOAD_CONTEXT *)Entry->Context; }

[[nodiscard]] EFI_STATUS SetGlobal(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  return gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid,
                          Size == 0 ? 0 : kVariableAttributes, Size, (VOID *)Data);
}

STEP_RESULT CommitBootNext(BMM_PRIVATE *Private) {
  UINT32 Index = Private->BmmFakeNvData.BootNextIndex;
  for (UINTN Entry = 0; Entry < BootOptionMenu.MenuNumber; Entry++) {
    LoadContext(BmmMenuEntryAt(&BootOptionMenu, Entry))->IsNextBoot = FALSE;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Index == NO_BOOT_NEXT || Index >= BootOptionMenu.MenuNumber) {
    Status = SetGlobal(u"BootNext", 0, nullptr);
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
  } else {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryAt(&BootOptionMenu, Index);
    UINT16 Number = (UINT16)Entry->OptionNumber;
    Status = SetGlobal(u"BootNext", sizeof(Number), &Number);
    if (!EFI_ERROR(Status)) {
      LoadContext(Entry)->IsNextBoot = TRUE;
    }
  }
  return {Status, offsetof(BMM_FAKE_NV_DATA, BootNextIndex)};
}

// The marked options of the menu deleted with their variables (and "BootNext" with the one it
// named).
STEP_RESULT CommitDeletes(BMM_PRIVATE *Private, BOOLEAN Boot) {
  BMM_MENU *Menu = Boot ? &BootOptionMenu : &DriverOptionMenu;
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  UINT8 *Delete = Boot ? Map.BootOptionDel : Map.DriverOptionDel;
  UINT8 *Mark = Boot ? Map.BootOptionDelMark : Map.DriverOptionDelMark;
  for (UINTN Index = 0; Index < Menu->MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
    LoadContext(BmmMenuEntryAt(Menu, Index))->ToDelete = Delete[Index] != 0;
    Delete[Index] = 0;
    Mark[Index] = 0;
  }
  UINT16 Offset = Boot ? offsetof(BMM_FAKE_NV_DATA, BootOptionDel)
                       : offsetof(BMM_FAKE_NV_DATA, DriverOptionDel);
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsListHeadNode(&Menu->Head, Link);) {
    BMM_MENU_ENTRY *Entry = CR(Link, BMM_MENU_ENTRY, Link, BMM_ENTRY_SIGNATURE);
    Link = GetNodeAfter(&Menu->Head, Link);
    BMM_LOAD_CONTEXT *Context = LoadContext(Entry);
    if (!Context->ToDelete) {
      continue;
    }
    EFI_STATUS Status = BootManagerDeleteLoadOptionVariable(
        Entry->OptionNumber, Boot ? LoadOptionTypeBoot : LoadOptionTypeDriver);
    if (EFI_ERROR(Status)) {
      return {Status, Offset};
    }
    if (Boot && Context->IsNextBoot) {
      (VOID) SetGlobal(u"BootNext", 0, nullptr);
    }
    RemoveListNode(&Entry->Link);
    BmmMenuDestroyEntry(Entry);
    Menu->MenuNumber--;
  }
  return {EFI_SUCCESS, Offset};
}

// "BootOrder" in the form's order; numbers the form does not show keep their order behind.
STEP_RESULT CommitBootOrder(BMM_PRIVATE *Private) {
  constexpr UINT16 kOffset = offsetof(BMM_FAKE_NV_DATA, BootOptionOrder);
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetGlobalVariableAlloc(u"BootOrder", (VOID **)&Order, &Size)) || Order == nullptr) {
    return {EFI_OUT_OF_RESOURCES, kOffset};
  }
  UINTN Count = Size / sizeof(UINT16);
  const UINT32 *Form = Private->BmmFakeNvData.BootOptionOrder;
  for (UINTN Position = 0;
       Position < MAX_MENU_NUMBER && Position < BootOptionMenu.MenuNumber && Form[Position] != 0;
       Position++) {
    UINT16 Number = (UINT16)(Form[Position] - 1);
    for (UINTN Found = Position; Found < Count; Found++) {
      if (Order[Found] == Number) {
        CopyMem(&Order[Position + 1], &Order[Position], (Found - Position) * sizeof(UINT16));
        Order[Position] = Number;
        break;
      }
    }
  }
  EFI_STATUS Status = SetGlobal(u"BootOrder", Size, Order);
  FreePool(Order);
  if (!EFI_ERROR(Status)) {
    (VOID) BmmReadBootOptions(Private);
  }
  return {Status, kOffset};
}

// "DriverOrder" written over, never deleted first: a failed write keeps the old order.
STEP_RESULT CommitDriverOrder(BMM_PRIVATE *Private) {
  constexpr UINT16 kOffset = offsetof(BMM_FAKE_NV_DATA, DriverOptionOrder);
  UINTN Count = DriverOptionMenu.MenuNumber;
  auto *Order = (UINT16 *)AllocateZeroedPool((Count + 1) * sizeof(UINT16));
  if (Order == nullptr) {
    return {EFI_OUT_OF_RESOURCES, kOffset};
  }
  for (UINTN Index = 0; Index < Count && Index < MAX_MENU_NUMBER; Index++) {
    Order[Index] = (UINT16)(Private->BmmFakeNvData.DriverOptionOrder[Index] - 1);
  }
  EFI_STATUS Status = SetGlobal(u"DriverOrder", Count * sizeof(UINT16), Order);
  if (Status == EFI_NOT_FOUND && Count == 0) {
    Status = EFI_SUCCESS;
  }
  FreePool(Order);
  if (!EFI_ERROR(Status)) {
    (VOID) BmmReadDriverOptions(Private);
  }
  return {Status, kOffset};
}

// The text mode the setup uses from the next start on.
STEP_RESULT CommitConOutMode(BMM_PRIVATE *Private) {
  constexpr UINT16 kOffset = offsetof(BMM_FAKE_NV_DATA, ConOutModeIndex);
  UINTN Columns = 0, Rows = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  EFI_STATUS Status =
      Out == nullptr ? EFI_UNSUPPORTED
                     : Out->QueryMode(Out, Private->BmmFakeNvData.ConOutModeIndex, &Columns, &Rows);
  if (!EFI_ERROR(Status)) {
    mBmmSetupTextModeColumns = (UINT32)Columns;
    mBmmSetupTextModeRows = (UINT32)Rows;
  }
  return {Status, kOffset};
}

// The console variables again, with the terminals' new line settings and types. The settings
// are the submitted map's, so that what is written is what was submitted.
STEP_RESULT CommitTerminals(BMM_PRIVATE *Private) {
  const BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  const UINTN Arrays[] = {
      offsetof(BMM_FAKE_NV_DATA, COMBaudRate),     offsetof(BMM_FAKE_NV_DATA, COMDataRate),
      offsetof(BMM_FAKE_NV_DATA, COMStopBits),     offsetof(BMM_FAKE_NV_DATA, COMParity),
      offsetof(BMM_FAKE_NV_DATA, COMTerminalType), offsetof(BMM_FAKE_NV_DATA, COMFlowControl)};
  // Anyone may route a configuration: an index past its table is refused, not looked up.
  const UINTN Sizes[] = {BAUD_RATE_COUNT, DATA_BITS_COUNT,     STOP_BITS_COUNT,
                         PARITY_COUNT,    TERMINAL_TYPE_COUNT, 2};
  for (UINTN Terminal = 0; Terminal < SerialTerminalMenu.MenuNumber && Terminal < MAX_MENU_NUMBER;
       Terminal++) {
    for (UINTN Array = 0; Array < 6; Array++) {
      if (((const UINT8 *)&Map)[Arrays[Array] + Terminal] >= Sizes[Array]) {
        return {EFI_INVALID_PARAMETER, (UINT16)Arrays[Array]};
      }
    }
  }
  BmmUpdateTerminalsFromMap(&Map);
  EFI_STATUS Status = EFI_SUCCESS;
  for (const BMM_CONSOLE_KIND &Kind : BmmConsoleKinds) {
    BmmUpdateConsoleContent(&Kind, &Map);
    Status = BmmWriteConsoleVariable(&Kind);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  // A failure is reported at the first array, in this order, that changed for the first
  // terminal whose settings changed.
  UINT16 Offset = (UINT16)Arrays[0];
  BOOLEAN Found = FALSE;
  for (UINTN Terminal = 0; Terminal < MAX_MENU_NUMBER && !Found; Terminal++) {
    for (UINTN Array : Arrays) {
      if (Differs(Private, Array + Terminal, 1)) {
        Offset = (UINT16)Array;
        Found = TRUE;
        break;
      }
    }
  }
  return {Status, Offset};
}

// One console variable from its selections in the submitted map.
STEP_RESULT CommitConsole(BMM_PRIVATE *Private, UINTN Console) {
  const BMM_CONSOLE_KIND &Kind = BmmConsoleKinds[Console];
  BmmUpdateConsoleContent(&Kind, &Private->BmmFakeNvData);
  return {BmmWriteConsoleVariable(&Kind), Kind.SelectedOffset};
}

// A new option from the description page and the file chosen before it.
STEP_RESULT CommitNewOption(BMM_PRIVATE *Private, BOOLEAN Boot) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  CHAR16 *Description = Boot ? Map.BootDescriptionData : Map.DriverDescriptionData;
  CHAR16 *OptionalText = Boot ? Map.BootOptionalData : Map.DriverOptionalData;
  UINTN DescriptionOffset = Boot ? offsetof(BMM_FAKE_NV_DATA, BootDescriptionData)
                                 : offsetof(BMM_FAKE_NV_DATA, DriverDescriptionData);
  UINTN OptionalOffset = Boot ? offsetof(BMM_FAKE_NV_DATA, BootOptionalData)
                              : offsetof(BMM_FAKE_NV_DATA, DriverOptionalData);
  UINT16 FailedOffset =
      (UINT16)(Differs(Private, DescriptionOffset, sizeof(Map.BootDescriptionData))
                   ? DescriptionOffset
                   : OptionalOffset);
  const CHAR16 *KindWord = Boot ? u"Boot" : u"Driver";
  UINT16 Number = BmmFreeOptionNumber(KindWord);
  CHAR16 Name[BM_OPTION_NAME_LENGTH];
  // The texts are cut at their fields' ends, whatever the browser handed over.
  Description[sizeof(Map.BootDescriptionData) / sizeof(CHAR16) - 1] = 0;
  OptionalText[sizeof(Map.BootOptionalData) / sizeof(CHAR16) - 1] = 0;
  if (Description[0] == 0) {
    UnicodeBufferPrint(Name, sizeof(Name), u"%s%04x", KindWord, (UINT32)Number);
  }
  UINT32 Attributes = LOAD_OPTION_ACTIVE;
  if (!Boot && Map.DriverForceReconnect != 0) {
    Attributes |= LOAD_OPTION_FORCE_RECONNECT;
  }
  UINT32 OptionalSize = OptionalText[0] == 0 ? 0 : (UINT32)StrSize(OptionalText);
  BM_LOAD_OPTION Option;
  EFI_STATUS Status = BootManagerInitLoadOption(
      &Option, Number, Boot ? LoadOptionTypeBoot : LoadOptionTypeDriver, Attributes,
      Description[0] == 0 ? Name : Description, Private->PendingLoadContext->FilePathList,
      OptionalSize == 0 ? nullptr : (const UINT8 *)OptionalText, OptionalSize);
  if (!EFI_ERROR(Status)) {
    Status = BootManagerAddLoadOptionVariable(&Option);
    (VOID) BootManagerFreeLoadOption(&Option);
  }
  if (Boot) {
    Map.BootOptionChanged = 0;
  } else {
    Map.DriverOptionChanged = 0;
    Map.DriverForceReconnect = 1;
  }
  if (!EFI_ERROR(Status)) {
    (VOID)(Boot ? BmmReadBootOptions(Private) : BmmReadDriverOptions(Private));
  }
  return {Status, FailedOffset};
}

// *Progress at the failing field's element of Configuration, in either case of its digits.
[[nodiscard]] EFI_STATUS ErrorExit(const CHAR16 *Configuration, EFI_STRING *Progress,
                                   STEP_RESULT Failed) {
  CHAR16 Element[16];
  UnicodeBufferPrint(Element, sizeof(Element), u"&OFFSET=%04x", (UINT32)Failed.Offset);
  const CHAR16 *Found = StrStr(Configuration, Element);
  if (Found == nullptr) {
    for (CHAR16 *Digit = Element + 8; *Digit != 0; Digit++) {
      if (*Digit >= u'A' && *Digit <= u'F') {
        *Digit = (CHAR16)(*Digit - u'A' + u'a');
      }
    }
    Found = StrStr(Configuration, Element);
  }
  *Progress = (EFI_STRING)Found;
  return Failed.Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS EFIAPI BootMaintUiRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                         CONST CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!HiiConfigHdrMatches(Configuration, &gBootMaintFormSetGuid, u"BmmData")) {
    return EFI_NOT_FOUND;
  }
  auto *Router =
      (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(&gEfiHiiConfigRoutingProtocolGuid);
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  BMM_PRIVATE *Private = CR(This, BMM_PRIVATE, ConfigAccess, BMM_PRIVATE_SIGNATURE);
  UINTN Size = sizeof(BMM_FAKE_NV_DATA);
  EFI_STATUS Status = Router->ConfigToBlock(Router, Configuration, (UINT8 *)&Private->BmmFakeNvData,
                                            &Size, Progress);
  ASSERT_EFI_ERROR(Status);

  struct STEP {
    UINTN Offset;
    UINTN Size;
    STEP_RESULT (*Run)(BMM_PRIVATE *Private);
  };
  const STEP Steps[] = {
      {FIELD(BootNextIndex), CommitBootNext},
      {FIELD(BootOptionDel), [](BMM_PRIVATE *P) { return CommitDeletes(P, TRUE); }},
      {FIELD(BootOptionOrder), CommitBootOrder},
      {FIELD(Timeout),
       [](BMM_PRIVATE *P) {
         UINT16 Timeout = P->BmmFakeNvData.Timeout;
         return STEP_RESULT{SetGlobal(u"Timeout", sizeof(Timeout), &Timeout),
                            offsetof(BMM_FAKE_NV_DATA, Timeout)};
       }},
      {FIELD(DriverOptionDel), [](BMM_PRIVATE *P) { return CommitDeletes(P, FALSE); }},
      {FIELD(DriverOptionOrder), CommitDriverOrder},
      {FIELD(ConOutModeIndex), CommitConOutMode},
      {offsetof(BMM_FAKE_NV_DATA, COMBaudRate),
       offsetof(BMM_FAKE_NV_DATA, Reserved3) - offsetof(BMM_FAKE_NV_DATA, COMBaudRate),
       CommitTerminals},
      {FIELD(ConInSelected), [](BMM_PRIVATE *P) { return CommitConsole(P, 0); }},
      {FIELD(ConOutSelected), [](BMM_PRIVATE *P) { return CommitConsole(P, 1); }},
      {FIELD(ErrOutSelected), [](BMM_PRIVATE *P) { return CommitConsole(P, 2); }},
  };
  for (const STEP &Step : Steps) {
    if (!Differs(Private, Step.Offset, Step.Size)) {
      continue;
    }
    STEP_RESULT Result = Step.Run(Private);
    if (EFI_ERROR(Result.Status)) {
      return ErrorExit(Configuration, Progress, Result);
    }
    Keep(Private, Step.Offset, Step.Size);
  }
  // A new option: its description and optional data, with the flags the page keeps.
  const BOOLEAN Kinds[] = {TRUE, FALSE};
  for (BOOLEAN Boot : Kinds) {
    UINTN Description = Boot ? offsetof(BMM_FAKE_NV_DATA, BootDescriptionData)
                             : offsetof(BMM_FAKE_NV_DATA, DriverDescriptionData);
    UINTN Fields =
        sizeof(BMM_FAKE_NV_DATA::BootDescriptionData) + sizeof(BMM_FAKE_NV_DATA::BootOptionalData);
    if (!Differs(Private, Description, Fields)) {
      continue;
    }
    STEP_RESULT Result = CommitNewOption(Private, Boot);
    if (EFI_ERROR(Result.Status)) {
      return ErrorExit(Configuration, Progress, Result);
    }
    Keep(Private, Description, Fields);
  }
  CopyMem(&Private->SavedNvData, &Private->BmmFakeNvData, sizeof(BMM_FAKE_NV_DATA));
  return EFI_SUCCESS;
}
