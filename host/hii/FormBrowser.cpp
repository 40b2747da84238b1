// The form browser's protocols and SendForm.
#include "host/hii/FormBrowser.h"

#include <cstring>

#include "host/hii/FormSession.h"

namespace kest::hii {

// Answers the calls of both browser protocols and runs one FormSession after another over the
// handles given to SendForm. Calls that carry This find the browser through Instance; those
// without it go through this pointer, which is null until Install runs. Running sessions form a
// stack, and BrowserCallback and PasswordCheck work on its top, the innermost one. Display, screen
// and reset state belong to the running SendForm, which saves the outer call's values and puts
// them back.
FormBrowser *FormBrowser::Installed = nullptr;

FormBrowser::FormBrowser(dxe::Platform &Platform) : Platform_(Platform) {
  Instance_.Protocol.SendForm = SendFormThunk;
  Instance_.Protocol.BrowserCallback = BrowserCallbackThunk;
  Instance_.Self = this;
  Extension_.RegisterHotKey = RegisterHotKeyThunk;
  Extension_.IsResetRequired = IsResetRequiredThunk;
}

EFI_STATUS FormBrowser::Install(EFI_HANDLE *Handle) {
  // The extension's members carry no This: one browser per process answers them.
  Installed = this;
  // A null handle asks for a new one, so both interfaces end up together on a handle of their own.
  EFI_HANDLE Browser = nullptr;
  // The interfaces are members of this object, not copies, so the browser must live as long as
  // they stay installed.
  EFI_STATUS Status = Platform_.Handles.InstallMultipleProtocolInterfaces(
      &Browser, {{&gEfiFormBrowser2ProtocolGuid, &Instance_.Protocol},
                 {&gFormBrowserExtensionProtocolGuid, &Extension_}});
  if (!EFI_ERROR(Status) && Handle != nullptr) {
    *Handle = Browser;
  }
  return Status;
}

// Succeeds once at least one handle's session has opened; when none opens, the result is
// EFI_NOT_FOUND.
EFI_STATUS FormBrowser::SendForm(EFI_HII_HANDLE *Handles, UINTN HandleCount,
                                 const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                 const EFI_SCREEN_DESCRIPTOR *Screen,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Handles == nullptr || HandleCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The engine is looked up on each call, so one installed after the browser is still found.
  VOID *Display = nullptr;
  if (EFI_ERROR(Platform_.BootServices()->LocateProtocol(
          const_cast<EFI_GUID *>(&gFormDisplayProtocolGuid), nullptr, &Display))) {
    return EFI_UNSUPPORTED;
  }
  // Both ranges must be non-empty: columns 10 to 10 are refused. The check comes before any member
  // changes, so the early returns have nothing to restore.
  if (Screen != nullptr &&
      (Screen->LeftColumn >= Screen->RightColumn || Screen->TopRow >= Screen->BottomRow)) {
    return EFI_INVALID_PARAMETER;
  }
  // A nested SendForm (a page's callback sending another form set) keeps the outer state.
  FORM_DISPLAY_PROTOCOL *OuterDisplay = Display_;
  SCREEN_AREA OuterScreen = Screen_;
  bool OuterHasScreen = HasScreen_;
  bool OuterReset = ResetRequired_;
  Display_ = static_cast<FORM_DISPLAY_PROTOCOL *>(Display);
  // Without a descriptor, Screen() returns null and whatever Screen_ still holds is not seen.
  HasScreen_ = Screen != nullptr;
  if (HasScreen_) {
    Screen_ = {Screen->LeftColumn, Screen->RightColumn, Screen->TopRow, Screen->BottomRow};
  }
  // Starts at false so that ActionRequest reports only what this call's sessions asked for.
  ResetRequired_ = false;
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    FormSession Session(*this, Handles[Index], FormSetGuid, FormId);
    if (EFI_ERROR(Session.Open())) {
      continue;
    }
    Status = EFI_SUCCESS;
    // The stack holds a pointer to a local object, so Leave must run before the loop body ends and
    // Session is destroyed.
    Enter(&Session);
    FormSession::End Ended = Session.Run();
    Leave();
    // A named form set is shown from the first handle that opens it. With no name the next handle
    // follows, unless the user's session ended with Exit: of three handles where the first fails
    // to open and the second exits, the third is not tried.
    if (Ended == FormSession::End::Exit || FormSetGuid != nullptr) {
      break;
    }
  }
  if (Status == EFI_SUCCESS) {
    Display_->ClearDisplay();
  }
  if (ActionRequest != nullptr) {
    *ActionRequest =
        ResetRequired_ ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  bool Reset = ResetRequired_;
  Display_ = OuterDisplay;
  Screen_ = OuterScreen;
  HasScreen_ = OuterHasScreen;
  // A reset asked for in a nested call carries over to the outer one: outer false and nested true
  // give true. After the outermost call the flag stays set until another SendForm starts.
  ResetRequired_ = OuterReset || Reset;
  return Status;
}

EFI_STATUS FormBrowser::BrowserCallback(UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                        BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                        const CHAR16 *VariableName) {
  if (ResultsDataSize == nullptr || ResultsData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FormSession *Session = Current();
  if (Session == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!RetrieveData) {
    UINTN Length = 0;
    // The size is in bytes, and the bound is tested before the character is read, so text without
    // a NUL is not overrun. A size of 9 allows at most 4 characters.
    while (Length < *ResultsDataSize / sizeof(CHAR16) && ResultsData[Length] != 0) {
      Length++;
    }
    return Session->TakeResults(VariableGuid, VariableName,
                                std::u16string_view(ResultsData, Length));
  }
  std::u16string Text;
  EFI_STATUS Status = Session->Results(VariableGuid, VariableName, &Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Counts bytes with the terminator: 5 characters need 12. When the buffer is smaller, the caller
  // gets this number back and the buffer is left untouched.
  UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
  if (*ResultsDataSize < Needed) {
    *ResultsDataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(ResultsData, Text.c_str(), Needed);
  *ResultsDataSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS FormBrowser::RegisterHotKey(const EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId,
                                       const CHAR16 *Help) {
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A key registered again takes its new meaning; with no action it is taken away.
  for (auto Entry = HotKeys_.begin(); Entry != HotKeys_.end(); ++Entry) {
    // The scan code alone decides whether two keys are the same, so the list holds at most one
    // entry for each.
    if (Entry->Key.ScanCode == Key->ScanCode) {
      // Erasing invalidates the iterator, so the loop has to stop here.
      HotKeys_.erase(Entry);
      break;
    }
  }
  if (Action != 0) {
    HotKeys_.push_back({*Key, Action, DefaultId, Help != nullptr ? Help : u""});
  }
  return EFI_SUCCESS;
}

// The engine passes no browser, so the check goes through Installed to the innermost session.
EFI_STATUS EFIAPI FormBrowser::PasswordCheck(DISPLAY_FORM_DATA *, DISPLAY_STATEMENT *Statement,
                                             CHAR16 *Password) {
  FormSession *Session = Installed != nullptr ? Installed->Current() : nullptr;
  return Session != nullptr ? Session->CheckPassword(Statement, Password) : EFI_NOT_READY;
}

EFI_STATUS EFIAPI FormBrowser::SendFormThunk(const EFI_FORM_BROWSER2_PROTOCOL *This,
                                             EFI_HII_HANDLE *Handle, UINTN HandleCount,
                                             EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                             const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                             EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // The cast holds because Protocol is the first member of Instance; This must be the pointer that
  // Protocol() gives out.
  auto *Self = reinterpret_cast<const Instance *>(This)->Self;
  return Self->SendForm(Handle, HandleCount, FormSetGuid, FormId, ScreenDimensions, ActionRequest);
}

EFI_STATUS EFIAPI FormBrowser::BrowserCallbackThunk(const EFI_FORM_BROWSER2_PROTOCOL *This,
                                                    UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                                    BOOLEAN RetrieveData,
                                                    const EFI_GUID *VariableGuid,
                                                    const CHAR16 *VariableName) {
  auto *Self = reinterpret_cast<const Instance *>(This)->Self;
  return Self->BrowserCallback(ResultsDataSize, ResultsData, RetrieveData, VariableGuid,
                               VariableName);
}

EFI_STATUS EFIAPI FormBrowser::RegisterHotKeyThunk(EFI_INPUT_KEY *KeyData, UINT32 Action,
                                                   UINT16 DefaultId, CHAR16 *HelpString) {
  return Installed != nullptr ? Installed->RegisterHotKey(KeyData, Action, DefaultId, HelpString)
                              : EFI_NOT_READY;
}

// During a nested SendForm this answers for the nested call alone, as the outer flag is merged
// back only on return.
BOOLEAN EFIAPI FormBrowser::IsResetRequiredThunk() {
  return Installed != nullptr && Installed->ResetRequired();
}

}  // namespace kest::hii
