// The HII pop-up protocol: a message box with buttons that any driver can show (UEFI 2.10, 35.8).
#pragma once

#include "Uefi/HiiPackages.h"

inline constexpr EFI_GUID gEfiHiiPopupProtocolGuid = {
    0x4311EDC0, 0x6054, 0x46D4, {0x9E, 0x40, 0x89, 0x3E, 0xA9, 0x52, 0xFC, 0xCC}};

inline constexpr UINT64 EFI_HII_POPUP_PROTOCOL_REVISION = 1;

enum EFI_HII_POPUP_STYLE : UINT32 {
  EfiHiiPopupStyleInfo = 0,
  EfiHiiPopupStyleWarning = 1,
  EfiHiiPopupStyleError = 2,
};

enum EFI_HII_POPUP_TYPE : UINT32 {
  EfiHiiPopupTypeOk = 0,
  EfiHiiPopupTypeOkCancel = 1,
  EfiHiiPopupTypeYesNo = 2,
  EfiHiiPopupTypeYesNoCancel = 3,
};

enum EFI_HII_POPUP_SELECTION : UINT32 {
  EfiHiiPopupSelectionOk = 0,
  EfiHiiPopupSelectionCancel = 1,
  EfiHiiPopupSelectionYes = 2,
  EfiHiiPopupSelectionNo = 3,
};

struct EFI_HII_POPUP_PROTOCOL;

// Shows the string Message of HiiHandle with the buttons of PopupType; with UserSelection NULL
// it returns once the box is drawn, else when a button was chosen.
using EFI_HII_CREATE_POPUP = EFI_STATUS(EFIAPI *)(EFI_HII_POPUP_PROTOCOL *This,
                                                  EFI_HII_POPUP_STYLE PopupStyle,
                                                  EFI_HII_POPUP_TYPE PopupType,
                                                  EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                                                  EFI_HII_POPUP_SELECTION *UserSelection);

struct EFI_HII_POPUP_PROTOCOL {
  UINT64 Revision;
  [[nodiscard]] EFI_HII_CREATE_POPUP CreatePopup;
};
static_assert(sizeof(EFI_HII_POPUP_PROTOCOL) == 16);
static_assert(offsetof(EFI_HII_POPUP_PROTOCOL, CreatePopup) == 8);
static_assert(sizeof(EFI_HII_POPUP_STYLE) == 4 && sizeof(EFI_HII_POPUP_TYPE) == 4 &&
              sizeof(EFI_HII_POPUP_SELECTION) == 4);
