// The page's configuration access: no store, the list built when a form opens, and the actions
// of the entries that need a repair, a reconnect or a reboot.
#include "HealthManagerStrings.h"
#include "drivers/driver-health/HealthManager.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PopUpBox.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Serves the browser's calls for the health page. The page has no stored settings, so extract and
// route only check their arguments and report nothing found; the work is in HealthManagerCallback.
// Opening a form builds the list, closing it restores the strings, and a changed entry is mapped
// back to its health record, whose status selects the action, before the list is built again.
[[nodiscard]] EFI_STATUS EFIAPI
HealthManagerExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST CHAR16 *Request,
                           EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  // Progress points at the start of the request, which by the HII convention means that none of it
  // was processed.
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS EFIAPI HealthManagerRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         CONST CHAR16 *Configuration,
                                                         EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  return EFI_NOT_FOUND;
}

// The machine restarts at once: the user is told first and confirms with Enter.
VOID WarnAndReset() {
  CHAR16 *Warning = HiiGetStringById(mDriverHealthManagerHiiHandle, STR_RESET_WARNING);
  CHAR16 *Press = HiiGetStringById(mDriverHealthManagerHiiHandle, STR_RESET_PRESS_ENTER);
  // If either string is missing the prompt is skipped, but the reset below still happens.
  if (Warning != nullptr && Press != nullptr) {
    EFI_INPUT_KEY Key = {};
    do {
      // A pop-up that cannot be shown ends the loop, which would otherwise wait for an Enter that
      // never comes.
      if (EFI_ERROR(
              DisplayPopUpBox(POPUP_BOX_ATTRIBUTE, &Key, u"", Warning, Press, u"", nullptr))) {
        break;
      }
    } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  }
  if (Warning != nullptr) {
    FreePool(Warning);
  }
  if (Press != nullptr) {
    FreePool(Press);
  }
  gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
}

[[nodiscard]] EFI_STATUS EFIAPI HealthManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                      EFI_BROWSER_ACTION Action,
                                                      EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                      EFI_IFR_TYPE_VALUE *Value,
                                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // The hidden actions come first because their open and close calls are not changes and would be
  // turned away by the test below.
  if (QuestionId == QUESTION_ID_REFRESH_MANAGER || QuestionId == QUESTION_ID_REFRESH_CONFIGURE) {
    if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
      UpdateHealthManagerForm(QuestionId == QUESTION_ID_REFRESH_CONFIGURE);
    } else if (Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
      RestoreHealthManagerStrings();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_LEVEL_ERROR, "QuestionId = %x\n", QuestionId));
  // With a base of 3, question 5 is record 2. A smaller identifier would wrap to a huge index, so
  // the range test below checks the identifier as well.
  const UINTN Index = (UINTN)QuestionId - QUESTION_ID_DRIVER_HEALTH_BASE;
  ASSERT(QuestionId >= QUESTION_ID_DRIVER_HEALTH_BASE &&
         Index < mDriverHealthManagerHealthInfoCount);
  // Repeats the assertion as a real test, for builds in which assertions do nothing.
  if (QuestionId < QUESTION_ID_DRIVER_HEALTH_BASE || Index >= mDriverHealthManagerHealthInfoCount) {
    return EFI_SUCCESS;
  }
  const BM_DRIVER_HEALTH_INFO &Record = mDriverHealthManagerHealthInfo[Index];
  switch (Record.HealthStatus) {
    case EfiDriverHealthStatusRepairRequired:
      (void)Record.DriverHealth->Repair(Record.DriverHealth, Record.ControllerHandle,
                                        Record.ChildHandle, RepairNotify);
      break;
    case EfiDriverHealthStatusReconnectRequired:
      // A controller that cannot be disconnected cannot be reconnected either, so the user is
      // offered a restart instead. After a clean disconnect, TRUE connects its children too.
      if (EFI_ERROR(gBS->DisconnectController(Record.ControllerHandle, nullptr, nullptr))) {
        WarnAndReset();
      } else {
        (void)gBS->ConnectController(Record.ControllerHandle, nullptr, nullptr, TRUE);
      }
      break;
    case EfiDriverHealthStatusRebootRequired:
      WarnAndReset();
      break;
    case EfiDriverHealthStatusConfigurationRequired:
      // Such entries are gotos, which call back with no change.
      ASSERT(FALSE);
      break;
    default:
      break;
  }
  // The action may have changed the health reports, so the full list is collected again. Record
  // points into the old array and must not be used after this call.
  UpdateHealthManagerForm(FALSE);
  return EFI_SUCCESS;
}

}  // namespace

// Passed to the driver's Repair as its progress callback; it only logs the progress and returns
// success.
EFI_STATUS EFIAPI RepairNotify(UINTN Value, UINTN Limit) {
  DEBUG((DEBUG_LEVEL_INFO, "[DriverHealthManagement]RepairNotify: %d/%d\n", Value, Limit));
  return EFI_SUCCESS;
}

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mDriverHealthManagerConfigAccess = {
    HealthManagerExtractConfig, HealthManagerRouteConfig, HealthManagerCallback};
