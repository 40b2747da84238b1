// The page's configuration access: the store "MainFormState" filled from the stored preference,
// a committed mode written back as the preference, and the two actions.
#include "Protocol/HiiConfigRouting.h"
#include "drivers/platform-settings/VmSettings.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

// HiiConfigHdrMatches takes this name together with the form set GUID, so a request that names
// another store is turned away even when it carries this GUID.
constexpr CHAR16 kStoreName[] = u"MainFormState";
// Question IDs share one number space in a form set: 2 is already the mode list's question in
// ModeList.cpp, so these two must stay clear of it.
constexpr EFI_QUESTION_ID kCommitQuestion = 3;
constexpr EFI_QUESTION_ID kDiscardQuestion = 4;

// Looked up afresh on each call and not cached; both callers turn a null result into
// EFI_NOT_FOUND.
EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

// Rebuilds the store from the variable on each call and lets BlockToConfig turn the requested byte
// ranges into text. A request for OFFSET=20&WIDTH=4 (hexadecimal), for example, selects
// NextModeIndex, which lies at byte 32.
[[nodiscard]] EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                              CONST CHAR16 *Request, EFI_STRING *Progress,
                                              EFI_STRING *Results) {
  if (Request == nullptr || Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Request=\"%s\"\n", __func__, Request));
  *Progress = (EFI_STRING)Request;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (!HiiConfigHdrMatches(Request, &gPlatformConfigFormSetGuid, kStoreName) || Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  MAIN_FORM_STATE State;
  EFI_STATUS Status = StoredConfigToFormState(&State);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Until this call Progress points at the start of Request, so the earlier failures report that
  // nothing was processed; from here on BlockToConfig moves it.
  Status = Router->BlockToConfig(Router, Request, (const UINT8 *)&State, sizeof(State), Results,
                                 Progress);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_DEVICE_ERROR) {
      DEBUG((DEBUG_LEVEL_ERROR, "%a: BlockToConfig(): %r\n", __func__, Status));
    } else {
      DEBUG((DEBUG_LEVEL_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", __func__, Status,
             *Progress));
    }
  } else {
    DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Results=\"%s\"\n", __func__, *Results));
  }
  return Status;
}

[[nodiscard]] EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                            CONST CHAR16 *Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Configuration=\"%s\"\n", __func__, Configuration));
  *Progress = (EFI_STRING)Configuration;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  if (!HiiConfigHdrMatches(Configuration, &gPlatformConfigFormSetGuid, kStoreName) ||
      Router == nullptr) {
    return EFI_NOT_FOUND;
  }
  MAIN_FORM_STATE State;
  // ConfigToBlock overwrites only the bytes that the string names, so the block is filled first;
  // otherwise the unnamed ones would be uninitialised stack.
  EFI_STATUS Status = StoredConfigToFormState(&State);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = sizeof(State);
  Status = Router->ConfigToBlock(Router, Configuration, (UINT8 *)&State, &Size, Progress);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_BUFFER_TOO_SMALL) {
      DEBUG((DEBUG_LEVEL_ERROR, "%a: ConfigToBlock(): %r\n", __func__, Status));
    } else {
      DEBUG((DEBUG_LEVEL_ERROR, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", __func__, Status,
             *Progress));
    }
    return Status;
  }
  // The index comes from the caller's string. With 3 modes listed 0 to 2 pass; with none listed
  // even 0 is refused, which also keeps the null mGopModes from being read. Progress goes back to
  // the start because ConfigToBlock has already advanced it.
  if (State.NextModeIndex >= mNumGopModes) {
    *Progress = (EFI_STRING)Configuration;
    return EFI_INVALID_PARAMETER;
  }
  // The resolution is stored, not the index, so the preference keeps its meaning when another
  // output lists its modes in a different order. CurrentPreference is display text and is not
  // written back.
  PLATFORM_CONFIG Config = {mGopModes[State.NextModeIndex].HorizontalResolution,
                            mGopModes[State.NextModeIndex].VerticalResolution};
  Status = WritePlatformConfig(&Config);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)Configuration;
  }
  return Status;
}

// Saves nothing itself: it only tells the browser how to leave the form. For the commit question
// the browser submits the form, which brings the chosen index to RouteConfig.
[[nodiscard]] EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                         UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", __func__, (UINT64)Action,
         QuestionId, Type));
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Another question that calls back gets EFI_SUCCESS with ActionRequest left as the browser set
  // it.
  if (QuestionId == kCommitQuestion) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == kDiscardQuestion) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  }
  return EFI_SUCCESS;
}

}  // namespace

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mVmSettingsConfigAccess = {ExtractConfig, RouteConfig,
                                                                    Callback};
