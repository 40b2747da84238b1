// The device manager page: one entry per driver page of the platform-setup class, the pages of
// network devices gathered under "Network Device List" by MAC address.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"

inline constexpr EFI_FORM_ID DEVICE_MANAGER_FORM_ID = 0x1000;
inline constexpr EFI_FORM_ID NETWORK_DEVICE_LIST_FORM_ID = 0x1001;
inline constexpr EFI_FORM_ID NETWORK_DEVICE_FORM_ID = 0x1002;
// Question ids: the network list's goto, a MAC entry's, a driver page's.
inline constexpr EFI_QUESTION_ID QUESTION_NETWORK_DEVICE_LIST_ID = 0x3FFF;
inline constexpr EFI_QUESTION_ID QUESTION_NETWORK_DEVICE_ID = 0x2000;
inline constexpr EFI_QUESTION_ID QUESTION_DRIVER_SETUP_ID = 0x4000;

struct MAC_DEVICE_ENTRY {
  EFI_STRING_ID PromptId;
  EFI_QUESTION_ID QuestionId;
};

struct DEVICE_MANAGER_PRIVATE {
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

extern DEVICE_MANAGER_PRIVATE gDeviceManagerPrivate;

// Installs the page, connects every controller and builds the device list.
VOID DeviceManagerConstruct();
VOID DeviceManagerDestroy();

[[nodiscard]] EFI_STATUS EFIAPI DeviceManagerUiCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        EFI_BROWSER_ACTION Action,
                                                        EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                        EFI_IFR_TYPE_VALUE *Value,
                                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest);
VOID DeviceManagerBuildForm(EFI_FORM_ID FormId);
// TRUE when the path holds a MAC address node; *NeedAdd says whether FormId lists the device.
BOOLEAN DeviceManagerMacString(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FORM_ID FormId,
                               BOOLEAN *NeedAdd);
// The MAC text of the path's first MAC node ("MAC:52:54:00:12:34:56", a VLAN id behind a
// backslash), in new pool memory; NULL without one.
CHAR16 *DeviceManagerMacText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
CHAR16 *DeviceManagerDriverPathText(EFI_HII_HANDLE HiiHandle);

const EFI_GUID *DeviceManagerFormSetGuid();
// SelectedMacString = the MAC text of the list entry with that question id.
VOID DeviceManagerSelectMac(EFI_QUESTION_ID QuestionId);
VOID DeviceManagerFreeMacList();
