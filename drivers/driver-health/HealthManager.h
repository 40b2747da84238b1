// HealthStatusDriver: the driver health page. One package list carries two form sets over the
// same form: the full list of every driver health report (a platform-setup page) and a
// configure-only view of the reports that need configuring, which the boot manager's repair
// shows. Entries that need a repair, reconnect or reboot trigger it; those that need
// configuring go into the driver's own configuration form set.
#pragma once

#include "Protocol/HiiConfigAccess.h"
#include "Uefi/SystemTable.h"
#include "setup/boot-manager-lib/DriverHealth.h"

inline constexpr EFI_GUID HEALTH_MANAGER_PACKAGE_GUID = {
    0xEBF8ED7C, 0x0DD1, 0x4787, {0x84, 0xF1, 0xF4, 0x8D, 0x53, 0x7D, 0xCA, 0xCF}};
inline constexpr EFI_GUID HEALTH_STATUS_FORMSET_GUID = {
    0xCFB3B000, 0x0B63, 0x444B, {0xB1, 0xD1, 0x12, 0xD5, 0xD9, 0x5D, 0xC4, 0xFC}};

inline constexpr EFI_FORM_ID HEALTH_MANAGER_FORM_ID = 0x1001;
inline constexpr UINT16 LABEL_BEGIN = 0x2000;
inline constexpr UINT16 LABEL_END = 0x2001;
// The hidden action of each form set, whose form-open callback builds the list.
inline constexpr EFI_QUESTION_ID QUESTION_ID_REFRESH_MANAGER = 0x1;
inline constexpr EFI_QUESTION_ID QUESTION_ID_REFRESH_CONFIGURE = 0x2;
// A list entry's question is its record's index plus this.
inline constexpr EFI_QUESTION_ID QUESTION_ID_DRIVER_HEALTH_BASE = 0x3;
// Prompts and help texts are built into buffers of this many characters.
inline constexpr UINTN HEALTH_MANAGER_STRING_LENGTH = 512;

extern BM_DRIVER_HEALTH_INFO *mDriverHealthManagerHealthInfo;
extern UINTN mDriverHealthManagerHealthInfoCount;
extern EFI_HII_HANDLE mDriverHealthManagerHiiHandle;
extern EFI_HII_CONFIG_ACCESS_PROTOCOL mDriverHealthManagerConfigAccess;

IMAGE_ENTRY EFI_STATUS EFIAPI HealthStatusDriverEntry(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE *SystemTable);

// Collects the reports anew and puts the list into the form of the full list, or of the
// configure-only view.
VOID UpdateHealthManagerForm(BOOLEAN ConfigureOnly);
// The driver's built-in strings back in place of those the last build added.
VOID RestoreHealthManagerStrings();

// The name protocol of ProtocolGuid on the handle and its best language for "Lang" (component
// name) or "PlatformLang" (component name 2), a new pool string the caller frees.
[[nodiscard]] EFI_STATUS HealthGetComponentName(const EFI_GUID *ProtocolGuid,
                                                EFI_HANDLE DriverHealthHandle, VOID **ComponentName,
                                                CHAR8 **Language);
// The driver's name, and the name it gives a controller or child, through the protocol of
// ProtocolGuid; the names stay the driver's.
[[nodiscard]] EFI_STATUS HealthGetDriverName(EFI_HANDLE DriverHealthHandle,
                                             const EFI_GUID *ProtocolGuid, const CHAR16 **Name);
[[nodiscard]] EFI_STATUS HealthGetControllerName(EFI_HANDLE DriverHealthHandle,
                                                 const EFI_GUID *ProtocolGuid,
                                                 EFI_HANDLE ControllerHandle,
                                                 EFI_HANDLE ChildHandle, const CHAR16 **Name);
[[nodiscard]] EFI_STATUS EFIAPI RepairNotify(UINTN Value, UINTN Limit);
