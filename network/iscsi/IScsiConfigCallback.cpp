// The page's callback. The browser's actions on the forms (choosing a NIC, editing and saving
// an attempt, the order and delete forms) are not answered yet.
#include "network/iscsi/IScsiConfig.h"

EFI_STATUS EFIAPI IScsiFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
