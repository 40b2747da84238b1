// The boot manager page: the boot options as a list, rebuilt each time the form opens, and the
// one chosen booted in the boot console mode.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"

inline constexpr EFI_FORM_ID BOOT_MANAGER_FORM_ID = 0x1000;
// The hidden action whose form-open report builds the list.
inline constexpr EFI_QUESTION_ID BOOT_MANAGER_LIST_KEY = 0x1212;
inline constexpr UINT16 LABEL_BOOT_OPTION = 0x0000;
inline constexpr UINT16 LABEL_BOOT_OPTION_END = 0x0001;
// Legacy groups: the low four bits of a BIOS boot device type, all from 7 up in the last one.
inline constexpr UINTN BM_LEGACY_GROUPS = 8;

struct BOOT_MANAGER_PRIVATE {
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

extern BOOT_MANAGER_PRIVATE gBootManagerPrivate;

VOID BootManagerConstruct();
VOID BootManagerDestroy();

[[nodiscard]] EFI_STATUS EFIAPI BootManagerUiCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                      EFI_BROWSER_ACTION Action,
                                                      EFI_QUESTION_ID QuestionId, UINT8 Type,
                                                      EFI_IFR_TYPE_VALUE *Value,
                                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest);
[[nodiscard]] EFI_STATUS BootManagerPageSetConsoleMode(BOOLEAN IsSetupMode);

// Moves the legacy options of "BootOrder" so that those of one device type follow the first of
// their type, and writes the order back.
VOID BootManagerGroupLegacyOptions();
// Builds the list between the labels; remembers which option number each question stands for.
VOID BootManagerBuildList();
// The option number the list's question QuestionId stood for when it was built; FALSE when the
// list had no such question.
BOOLEAN BootManagerListedNumber(EFI_QUESTION_ID QuestionId, UINT16 *OptionNumber);
// The device type group of a path that starts with a BIOS boot node; FALSE for other paths.
BOOLEAN BootManagerLegacyGroup(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Group);
VOID BootManagerFreeList();
const EFI_GUID *BootManagerFormSetGuid();
