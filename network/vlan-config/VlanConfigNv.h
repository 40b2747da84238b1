// VlanSetupDriver: its private record per controller, the page's store and form, and the
// routines of the driver binding and the page.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/VlanConfig.h"
#include "Uefi/SystemTable.h"
#include "support/base/debug/Debug.h"

// The form set's GUID, also the store's, the package list's and the page's vendor node's.
inline constexpr EFI_GUID gVlanConfigFormSetGuid = {
    0xD79DF6B0, 0xEF44, 0x43BD, {0x97, 0x97, 0x43, 0xE9, 0x3B, 0xCF, 0x5F, 0xA8}};
// Installed on a controller the driver serves, with its private record.
inline constexpr EFI_GUID gVlanConfigPrivateGuid = {
    0xE4F61863, 0xFE2C, 0x4B56, {0xA8, 0xF4, 0x08, 0x51, 0x9B, 0xC4, 0x39, 0xDF}};
inline constexpr CHAR16 kVlanNvDataName[] = u"VlanNvData";

inline constexpr UINTN MAX_VLAN_NUMBER_SHOWN = 100;
inline constexpr EFI_VARSTORE_ID VLAN_CONFIGURATION_VARSTORE_ID = 0x0001;
inline constexpr EFI_FORM_ID VLAN_CONFIGURATION_FORM_ID = 0x0001;
inline constexpr EFI_FORM_ID VLAN_HEAD_FORM_ID = 0x0002;
inline constexpr EFI_QUESTION_ID VLAN_ADD_QUESTION_ID = 0x1000;
inline constexpr EFI_QUESTION_ID VLAN_REMOVE_QUESTION_ID = 0x2000;
inline constexpr EFI_QUESTION_ID VLAN_UPDATE_QUESTION_ID = 0x3000;
inline constexpr EFI_QUESTION_ID VLAN_LIST_VAR_OFFSET_QUESTION_BASE = 3;
inline constexpr UINT16 LABEL_VLAN_LIST = 0x0001;
inline constexpr UINT16 LABEL_END = 0xFFFF;

#pragma pack(push, 1)
struct VLAN_CONFIGURATION {
  UINT16 VlanId;
  UINT8 Priority;
  UINT8 VlanList[MAX_VLAN_NUMBER_SHOWN];
  UINT8 Padding;
};
#pragma pack(pop)
static_assert(sizeof(VLAN_CONFIGURATION) == 104 && offsetof(VLAN_CONFIGURATION, Priority) == 2 &&
              offsetof(VLAN_CONFIGURATION, VlanList) == 3);

inline constexpr UINT64 VLAN_CONFIG_PRIVATE_DATA_SIGNATURE = SIGNATURE_32('V', 'C', 'P', 'D');

struct VLAN_CONFIG_PRIVATE_DATA {
  UINT64 Signature;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_DEVICE_PATH_PROTOCOL *ChildDevicePath;
  EFI_HANDLE ControllerHandle;
  EFI_HANDLE ImageHandle;
  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath;
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig;
  CHAR16 *MacString;
  UINT16 NumberOfVlan;
  UINT16 VlanId[MAX_VLAN_NUMBER_SHOWN];
  // The strings of the listed VLANs, kept and rewritten by every refresh (0: none yet).
  EFI_STRING_ID VlanString[MAX_VLAN_NUMBER_SHOWN];
};

inline VLAN_CONFIG_PRIVATE_DATA *VLAN_CONFIG_PRIVATE_DATA_FROM_THIS(
    const EFI_HII_CONFIG_ACCESS_PROTOCOL *Access) {
  return CR(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access), VLAN_CONFIG_PRIVATE_DATA,
            ConfigAccess, VLAN_CONFIG_PRIVATE_DATA_SIGNATURE);
}

extern EFI_DRIVER_BINDING_PROTOCOL gVlanConfigDriverBinding;

// The private record of a started controller, its access protocol filled in.
VOID VlanConfigInitPrivate(VLAN_CONFIG_PRIVATE_DATA *Private);
[[nodiscard]] EFI_STATUS InstallVlanConfigForm(VLAN_CONFIG_PRIVATE_DATA *Private);
[[nodiscard]] EFI_STATUS UninstallVlanConfigForm(VLAN_CONFIG_PRIVATE_DATA *Private);
VOID VlanUpdateForm(VLAN_CONFIG_PRIVATE_DATA *Private);

IMAGE_ENTRY EFI_STATUS EFIAPI VlanConfigDriverEntryPoint(EFI_HANDLE ImageHandle,
                                                         EFI_SYSTEM_TABLE *SystemTable);
