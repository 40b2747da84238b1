// The boot maintenance pages' configuration access: the form map handed to the browser, the
// callback that follows the user from page to page, and the commit of what changed.
#include "Protocol/HiiConfigRouting.h"
#include "setup/boot-maintenance/BootMaint.h"
#include "setup/file-explorer/FileExplorer.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiBrowserData.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

// Keeps the browser's copy of the form map in step with BmmFakeNvData, the working map, while
// SavedNvData holds the state that a discarded page returns to. For a changing or changed action
// the callback pulls the browser's copy in, lets Changing or Changed work on it, and pushes the
// result back. The changing action has to come first: it records the page being left in
// PreviousPageId and builds the page being entered, and the later changed action uses that record
// to choose what to take back. Writing the variables is left to RouteConfig, reached through the
// submit requests set here.
constexpr CHAR16 kStoreName[] = u"BmmData";

EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

// The browser hands back the address of the embedded ConfigAccess, so stepping back by that
// member's offset, 24, gives the BMM_PRIVATE around it. This must therefore point into a
// BMM_PRIVATE.
BMM_PRIVATE *PrivateOf(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return CR(This, BMM_PRIVATE, ConfigAccess, BMM_PRIVATE_SIGNATURE);
}

// The page a reported question leads to.
VOID FollowPage(BMM_PRIVATE *Private, EFI_QUESTION_ID QuestionId) {
  // The goto questions carry the id of the form they open, so the id itself is the first guess at
  // the page.
  EFI_QUESTION_ID Page = QuestionId;
  // Both exits return to the main page. Leaving the boot delete page by 0x110B makes
  // PreviousPageId 0x1003 and CurrentPageId 0x1001, which is how Changed later knows which page
  // was left.
  if (QuestionId == KEY_VALUE_SAVE_AND_EXIT || QuestionId == KEY_VALUE_NO_SAVE_AND_EXIT) {
    Page = FORM_MAIN_ID;
  } else if (QuestionId >= 0x5000 && QuestionId <= 0x5FFF) {
    // The COM pages of all terminals share one form, so 0x5000 and 0x5002 both lead to 0x1018.
    Page = FORM_CON_COM_SETUP_ID;
  }
  // The range takes form ids and leaves out the field questions from 0x1200 up, so ticking a
  // console box such as 0x140E does not count as a page change.
  if (Page >= 1 && Page <= 0x10FE) {
    Private->PreviousPageId = Private->CurrentPageId;
    Private->CurrentPageId = Page;
  }
}

VOID PickFile(BMM_PRIVATE *Private, FILE_EXPLORER_CHOOSE_HANDLER Handler) {
  EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
  EFI_STATUS Status = FileExplorerPickFile(nullptr, u".efi", Handler, &File);
  // A failed pick is only logged, and the callback goes on to report success to the browser.
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "[BootMaint] no file chosen: %r\n", Status));
  }
  // The returned path is released here whatever the status; File stays null if the picker handed
  // nothing back.
  if (File != nullptr) {
    FreePool(File);
  }
}

// Runs while the browser is still acting on the goto, so a generated page has its content before
// it is shown.
VOID Changing(BMM_PRIVATE *Private, EFI_QUESTION_ID QuestionId) {
  switch (QuestionId) {
    case FORM_BOOT_ADD_QUESTION:
      PickFile(Private, BootOptionFileChosen);
      break;
    case FORM_DRV_ADD_FILE_QUESTION:
      PickFile(Private, DriverOptionFileChosen);
      break;
    case KEY_VALUE_BOOT_FROM_FILE:
      PickFile(Private, BootFromFileChosen);
      break;
    case FORM_BOOT_DEL_ID:
      BmmBuildDeletePage(Private, TRUE);
      break;
    case FORM_DRV_DEL_ID:
      BmmBuildDeletePage(Private, FALSE);
      break;
    case FORM_BOOT_CHG_ID:
    case FORM_DRV_CHG_ID:
    case FORM_CON_IN_ID:
    case FORM_CON_OUT_ID:
    case FORM_CON_ERR_ID:
      // For these five pages the question id is also the form id, so it is passed on unchanged.
      BmmUpdatePageBody(QuestionId, Private);
      break;
    case FORM_CON_COM_ID:
      BmmBuildComListPage(Private);
      break;
    case FORM_CON_MODE_ID:
      BmmBuildModePage(Private);
      break;
    default:
      // The distance from the base is the terminal's menu index: 0x5002 builds the page of
      // terminal 2.
      if (QuestionId >= COM_PAGE_QUESTION && QuestionId <= 0x5FFF) {
        BmmBuildComPage(Private, QuestionId - COM_PAGE_QUESTION);
      }
      break;
  }
}

// One of the COM questions of the terminal whose page is open.
BOOLEAN IsComQuestion(const BMM_PRIVATE *Private, EFI_QUESTION_ID QuestionId) {
  const EFI_QUESTION_ID First[] = {COM_BAUD_RATE_QUESTION, COM_DATA_RATE_QUESTION,
                                   COM_STOP_BITS_QUESTION, COM_PARITY_QUESTION,
                                   COM_TERMINAL_QUESTION,  COM_FLOW_CONTROL_QUESTION};
  for (EFI_QUESTION_ID Question : First) {
    // Each id in the list belongs to element 0 of its array. With terminal 2 open, the baud rate
    // question is 0x19EC + 2 = 0x19EE; the same setting of another terminal does not match.
    if (QuestionId == Question + Private->CurrentTerminal) {
      return TRUE;
    }
  }
  return FALSE;
}

// A console, COM or mode page's changes taken back, in the form map and in the menus: the menus
// follow each check box and COM setting as it changes, and a later commit writes them.
VOID DiscardConsolePage(BMM_PRIVATE *Private) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  const BMM_FAKE_NV_DATA &Saved = Private->SavedNvData;
  // PreviousPageId is the page to undo, because the changing action has already moved
  // CurrentPageId to the main page.
  if (const BMM_CONSOLE_KIND *Kind = BmmConsoleKindOfForm(Private->PreviousPageId)) {
    // The three selection arrays have the same length, so the size of one serves for whichever
    // console SelectedOffset points at.
    CopyMem((UINT8 *)&Map + Kind->SelectedOffset, (const UINT8 *)&Saved + Kind->SelectedOffset,
            sizeof(Map.ConInSelected));
    BmmUpdateConsoleContent(Kind, &Map);
  } else if (Private->PreviousPageId == FORM_CON_COM_SETUP_ID) {
    // The six COM arrays lie back to back from offset 2028 to 2628, so one copy of 600 bytes
    // restores them for every terminal. A field placed between them would be restored too.
    constexpr UINTN kFirst = offsetof(BMM_FAKE_NV_DATA, COMBaudRate);
    constexpr UINTN kEnd = offsetof(BMM_FAKE_NV_DATA, Reserved3);
    CopyMem((UINT8 *)&Map + kFirst, (const UINT8 *)&Saved + kFirst, kEnd - kFirst);
    BmmUpdateTerminalsFromMap(&Map);
  } else if (Private->PreviousPageId == FORM_CON_MODE_ID) {
    // The index needs no menu update, as CommitConOutMode reads it straight from the map.
    Map.ConOutModeIndex = Saved.ConOutModeIndex;
  }
}

// Map already holds the browser's latest values, and what is changed in it here goes back to the
// browser afterwards. ActionRequest is written only for the exit keys.
VOID Changed(BMM_PRIVATE *Private, EFI_QUESTION_ID QuestionId, const EFI_IFR_TYPE_VALUE *Value,
             EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  BMM_FAKE_NV_DATA &Saved = Private->SavedNvData;
  // Delete questions are numbered by field offset: boot boxes start at 0x1200 + 1628 = 0x185C and
  // driver boxes at 0x18C0, exactly 100 ids later.
  constexpr EFI_QUESTION_ID kBootDelete =
      QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, BootOptionDel);
  constexpr EFI_QUESTION_ID kDriverDelete =
      QUESTION_ID_OFFSET + offsetof(BMM_FAKE_NV_DATA, DriverOptionDel);
  switch (QuestionId) {
    case KEY_VALUE_SAVE_AND_EXIT:
      BmmCommitDeleteMarks(Private);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return;
    case KEY_VALUE_NO_SAVE_AND_EXIT:
      if (Private->PreviousPageId == FORM_BOOT_DEL_ID) {
        // Zero is the unticked state, and a successful delete commit leaves it in both maps, so
        // nothing has to be copied from Saved.
        ZeroMem(Map.BootOptionDel, sizeof(Map.BootOptionDel));
      } else if (Private->PreviousPageId == FORM_BOOT_CHG_ID) {
        CopyMem(Map.BootOptionOrder, Saved.BootOptionOrder, sizeof(Map.BootOptionOrder));
      } else if (Private->PreviousPageId == FORM_DRV_DEL_ID) {
        ZeroMem(Map.DriverOptionDel, sizeof(Map.DriverOptionDel));
      } else if (Private->PreviousPageId == FORM_DRV_CHG_ID) {
        CopyMem(Map.DriverOptionOrder, Saved.DriverOptionOrder, sizeof(Map.DriverOptionOrder));
      } else if (Private->PreviousPageId == FORM_TIME_OUT_ID) {
        Map.Timeout = Saved.Timeout;
      } else {
        // Reached for the remaining pages; if the page left is not a console, COM or mode page,
        // the call changes nothing.
        DiscardConsolePage(Private);
      }
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return;
    case KEY_VALUE_BOOT_DESCRIPTION:
    case KEY_VALUE_BOOT_OPTION:
      Map.BootOptionChanged = 1;
      return;
    case KEY_VALUE_DRIVER_DESCRIPTION:
    case KEY_VALUE_DRIVER_OPTION:
      Map.DriverOptionChanged = 1;
      return;
    case KEY_VALUE_SAVE_AND_EXIT_BOOT:
      // This key, 0x1113, is outside the range FollowPage accepts, so PreviousPageId is still what
      // the last page change made it.
      BmmCommitDeleteMarks(Private);
      Map.BootOptionChanged = 0;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return;
    case KEY_VALUE_NO_SAVE_AND_EXIT_BOOT:
      ZeroMem(Map.BootOptionalData, sizeof(Map.BootOptionalData));
      ZeroMem(Map.BootDescriptionData, sizeof(Map.BootDescriptionData));
      // The saved texts are cleared as well because RouteConfig creates an option when the two
      // maps differ in these fields. Clearing only one side could make a later submit add an
      // option the user had dropped.
      ZeroMem(Saved.BootOptionalData, sizeof(Saved.BootOptionalData));
      ZeroMem(Saved.BootDescriptionData, sizeof(Saved.BootDescriptionData));
      Map.BootOptionChanged = 0;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return;
    case KEY_VALUE_SAVE_AND_EXIT_DRIVER:
      BmmCommitDeleteMarks(Private);
      Map.DriverOptionChanged = 0;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return;
    case KEY_VALUE_NO_SAVE_AND_EXIT_DRIVER:
      ZeroMem(Map.DriverOptionalData, sizeof(Map.DriverOptionalData));
      ZeroMem(Map.DriverDescriptionData, sizeof(Map.DriverDescriptionData));
      ZeroMem(Saved.DriverOptionalData, sizeof(Saved.DriverOptionalData));
      ZeroMem(Saved.DriverDescriptionData, sizeof(Saved.DriverDescriptionData));
      Map.DriverOptionChanged = 0;
      // Back to 1, the same value CommitNewOption leaves, so the next new driver option starts
      // with forced reconnection on.
      Map.DriverForceReconnect = 1;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return;
    default:
      break;
  }
  // The mark records that the user really changed this box: 0x185F sets BootOptionDelMark[3] when
  // ticked and clears it when unticked. BmmCommitDeleteMarks drops delete flags that have no mark.
  if (QuestionId >= kBootDelete && QuestionId < kBootDelete + MAX_MENU_NUMBER) {
    Map.BootOptionDelMark[QuestionId - kBootDelete] = Value->b != 0;
  } else if (QuestionId >= kDriverDelete && QuestionId < kDriverDelete + MAX_MENU_NUMBER) {
    Map.DriverOptionDelMark[QuestionId - kDriverDelete] = Value->b != 0;
  }
  if (IsComQuestion(Private, QuestionId)) {
    BmmUpdateTerminalsFromMap(&Map);
    return;
  }
  for (const BMM_CONSOLE_KIND &Kind : BmmConsoleKinds) {
    // The ids of one console span 100 values, one per menu entry. A change to any of them reloads
    // that console's whole menu from the map.
    if (QuestionId >= Kind.FirstQuestion && QuestionId < Kind.FirstQuestion + MAX_MENU_NUMBER) {
      BmmUpdateConsoleContent(&Kind, &Map);
    }
  }
}

}  // namespace

// Run before a submit, which hands over the entire map and not just the open page. A delete flag
// without a mark is cleared, except for the delete page being left, whose flags stand as they are.
VOID BmmCommitDeleteMarks(BMM_PRIVATE *Private) {
  BMM_FAKE_NV_DATA &Map = Private->BmmFakeNvData;
  BMM_FAKE_NV_DATA &Saved = Private->SavedNvData;
  if (Private->PreviousPageId != FORM_BOOT_DEL_ID) {
    for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
      // With BootOptionDel[3] at 1 and its mark at 0, entry 3 is zeroed in both maps, so
      // RouteConfig's comparison finds no difference there and the option is kept.
      if (Map.BootOptionDel[Index] != 0 && Map.BootOptionDelMark[Index] == 0) {
        Map.BootOptionDel[Index] = 0;
        Saved.BootOptionDel[Index] = 0;
      }
    }
  }
  if (Private->PreviousPageId != FORM_DRV_DEL_ID) {
    for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < MAX_MENU_NUMBER; Index++) {
      if (Map.DriverOptionDel[Index] != 0 && Map.DriverOptionDelMark[Index] == 0) {
        Map.DriverOptionDel[Index] = 0;
        Saved.DriverOptionDel[Index] = 0;
      }
    }
  }
}

EFI_STATUS EFIAPI BootMaintUiExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                           CONST CHAR16 *Request, EFI_STRING *Progress,
                                           EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  // A null request passes, as it asks for the whole store. On a mismatch Progress already points
  // at the start of the request.
  if (Request != nullptr && !HiiConfigHdrMatches(Request, &gBootMaintFormSetGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  BMM_PRIVATE *Private = PrivateOf(This);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STRING Built = nullptr;
  const CHAR16 *ConfigRequest = Request;
  // A request that names no OFFSET element gets one built for it that covers the full map.
  if (Request == nullptr || StrStr(Request, u"OFFSET") == nullptr) {
    EFI_STRING Header =
        HiiBuildConfigHdr(&gBootMaintFormSetGuid, kStoreName, Private->DriverHandle);
    if (Header == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The added text is 16 characters of "&OFFSET=0&WIDTH=" and 16 hex digits, hence 32, plus one
    // for the terminator.
    UINTN Size = (StrLen(Header) + 32 + 1) * sizeof(CHAR16);
    Built = (EFI_STRING)AllocateZeroedPool(Size);
    if (Built == nullptr) {
      FreePool(Header);
      return EFI_OUT_OF_RESOURCES;
    }
    UnicodeBufferPrint(Built, Size, u"%s&OFFSET=0&WIDTH=%016LX", Header,
                       (UINT64)sizeof(BMM_FAKE_NV_DATA));
    FreePool(Header);
    ConfigRequest = Built;
  }
  EFI_STATUS Status =
      Router->BlockToConfig(Router, ConfigRequest, (const UINT8 *)&Private->BmmFakeNvData,
                            sizeof(BMM_FAKE_NV_DATA), Results, Progress);
  // BlockToConfig set Progress inside Built, which is about to be freed, so it is moved to the end
  // of the caller's own string, or to null if there was none.
  if (Built != nullptr) {
    FreePool(Built);
    *Progress = Request == nullptr ? nullptr : (EFI_STRING)Request + StrLen(Request);
  }
  return Status;
}

EFI_STATUS EFIAPI BootMaintUiCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                      EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                      UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  BMM_PRIVATE *Private = PrivateOf(This);
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    // The browser holds only the fields of the questions it has read so far: before the main
    // page is built it has no Boot Next and no time-out. The pages' own map stands, and the
    // browser is given all of it.
    if (QuestionId == KEY_VALUE_TRIGGER_FORM_OPEN_ACTION && !BmmMainPageBuilt()) {
      BmmBuildMainPage(Private);
    }
    (VOID) HiiSetBrowserData(&gBootMaintFormSetGuid, kStoreName, sizeof(BMM_FAKE_NV_DATA),
                             (const UINT8 *)&Private->BmmFakeNvData);
    return EFI_SUCCESS;
  }
  (VOID) HiiGetBrowserData(&gBootMaintFormSetGuid, kStoreName, sizeof(BMM_FAKE_NV_DATA),
                           (UINT8 *)&Private->BmmFakeNvData);
  // The browser's copy has to be in the map by now; otherwise pages would be built from old values
  // and the write-back below would undo the user's latest edits.
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Done only for the changing action, so one exit key does not shift the page record twice.
    FollowPage(Private, QuestionId);
    if ((QuestionId & 0x8000) == 0) {
      Changing(Private, QuestionId);
    }
  } else if (Action == EFI_BROWSER_ACTION_CHANGED) {
    // Changed reads Value for the delete boxes and writes ActionRequest for the exit keys, so both
    // are required here.
    if (Value == nullptr || ActionRequest == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Changed(Private, QuestionId, Value, ActionRequest);
  }
  (VOID) HiiSetBrowserData(&gBootMaintFormSetGuid, kStoreName, sizeof(BMM_FAKE_NV_DATA),
                           (const UINT8 *)&Private->BmmFakeNvData);
  return EFI_SUCCESS;
}
