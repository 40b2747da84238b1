// The form browser of the host platform: the form browser 2 protocol (SendForm, BrowserCallback)
// and the browser extension protocol (hot keys, reset query) over the HII database, the
// configuration routing protocol and the pages' configuration access protocols. It draws
// nothing itself: every page goes to the display engine (FORM_DISPLAY_PROTOCOL) that a
// driver, FormDisplayDriver, installs, in the loop that engine expects.
#pragma once

#include <string>
#include <vector>

#include "Protocol/FormBrowser2.h"
#include "Protocol/FormBrowserExtension.h"
#include "host/dxe/Platform.h"
#include "host/hii/FormPage.h"

namespace kest::hii {

class FormSession;

class FormBrowser {
 public:
  explicit FormBrowser(dxe::Platform &Platform);
  FormBrowser(const FormBrowser &) = delete;
  FormBrowser &operator=(const FormBrowser &) = delete;

  // Installs both protocols on a new handle.
  [[nodiscard]] EFI_STATUS Install(EFI_HANDLE *Handle = nullptr);

  EFI_FORM_BROWSER2_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  FORM_BROWSER_EXTENSION_PROTOCOL *Extension() { return &Extension_; }

  [[nodiscard]] EFI_STATUS SendForm(EFI_HII_HANDLE *Handles, UINTN HandleCount,
                                    const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                    const EFI_SCREEN_DESCRIPTOR *Screen,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  [[nodiscard]] EFI_STATUS BrowserCallback(UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                           BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                           const CHAR16 *VariableName);
  [[nodiscard]] EFI_STATUS RegisterHotKey(const EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId,
                                          const CHAR16 *Help);

  // What the sessions share.
  dxe::Platform &Platform() { return Platform_; }
  FORM_DISPLAY_PROTOCOL *Display() { return Display_; }
  SCREEN_AREA *Screen() { return HasScreen_ ? &Screen_ : nullptr; }
  const std::vector<HotKey> &HotKeys() const { return HotKeys_; }
  void RequireReset() { ResetRequired_ = true; }
  bool ResetRequired() const { return ResetRequired_; }
  FormSession *Current() { return Sessions_.empty() ? nullptr : Sessions_.back(); }
  void Enter(FormSession *Session) { Sessions_.push_back(Session); }
  void Leave() { Sessions_.pop_back(); }

  // The PasswordCheck of every statement the browser hands the engine.
  [[nodiscard]] static EFI_STATUS EFIAPI PasswordCheck(DISPLAY_FORM_DATA *FormData,
                                                       DISPLAY_STATEMENT *Statement,
                                                       CHAR16 *Password);

 private:
  struct Instance {
    EFI_FORM_BROWSER2_PROTOCOL Protocol;
    FormBrowser *Self;
  };
  static FormBrowser *Installed;

  [[nodiscard]] static EFI_STATUS EFIAPI SendFormThunk(
      const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
      EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
      EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  [[nodiscard]] static EFI_STATUS EFIAPI BrowserCallbackThunk(
      const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize, EFI_STRING ResultsData,
      BOOLEAN RetrieveData, const EFI_GUID *VariableGuid, const CHAR16 *VariableName);
  [[nodiscard]] static EFI_STATUS EFIAPI RegisterHotKeyThunk(EFI_INPUT_KEY *KeyData, UINT32 Action,
                                                             UINT16 DefaultId, CHAR16 *HelpString);
  static BOOLEAN EFIAPI IsResetRequiredThunk();

  dxe::Platform &Platform_;
  Instance Instance_;
  FORM_BROWSER_EXTENSION_PROTOCOL Extension_{};
  FORM_DISPLAY_PROTOCOL *Display_ = nullptr;
  SCREEN_AREA Screen_{};
  bool HasScreen_ = false;
  std::vector<HotKey> HotKeys_;
  bool ResetRequired_ = false;
  std::vector<FormSession *> Sessions_;
};

}  // namespace kest::hii
