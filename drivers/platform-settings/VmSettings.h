// VmSettingsDriver: the preferred graphics resolution of the next start, kept in the variable
// "PlatformConfig", applied to the video resolution tokens at start and chosen on a setup page
// over the modes of the graphics output.
#pragma once

#include "Guid/HiiPlatformSetupFormset.h"
#include "Protocol/HiiConfigAccess.h"
#include "Uefi/SystemTable.h"

// The variable's vendor GUID, also the form set's.
inline constexpr EFI_GUID gPlatformConfigFormSetGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
// The driver's file GUID: its package list and its page's vendor device path node.
inline constexpr EFI_GUID gVmSettingsDriverFileGuid = {
    0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};
// The class of the pages the device manager lists.
inline constexpr EFI_GUID gPlatformSetupFormSetClassGuid = gEfiHiiPlatformSetupFormsetGuid;

inline constexpr UINTN PCD_VIDEO_HORIZONTAL_RESOLUTION = 34;
inline constexpr UINTN PCD_VIDEO_VERTICAL_RESOLUTION = 35;

struct PLATFORM_CONFIG {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};
static_assert(sizeof(PLATFORM_CONFIG) == 8 && offsetof(PLATFORM_CONFIG, VerticalResolution) == 4);

// Flags of a loaded configuration.
inline constexpr UINT64 PLATFORM_CONFIG_HAS_RESOLUTION = 1ull << 0;
inline constexpr UINT64 PLATFORM_CONFIG_LONGER = 1ull << 63;

#pragma pack(push, 1)
// The form's store "MainFormState".
struct MAIN_FORM_STATE {
  CHAR16 CurrentPreference[16];
  UINT32 NextModeIndex;
};
#pragma pack(pop)
static_assert(sizeof(MAIN_FORM_STATE) == 36 && offsetof(MAIN_FORM_STATE, NextModeIndex) == 32);

// One graphics output mode's resolution.
struct GOP_MODE {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};

// The modes of the graphics output the page lists (NULL until one is installed).
extern GOP_MODE *mGopModes;
extern UINT32 mNumGopModes;
extern EFI_EVENT mGopEvent;
extern VOID *mGopRegistration;
extern EFI_HII_HANDLE mVmSettingsHiiHandle;

[[nodiscard]] EFI_STATUS ReadPlatformConfig(PLATFORM_CONFIG *Config, UINT64 *Flags);
[[nodiscard]] EFI_STATUS WritePlatformConfig(const PLATFORM_CONFIG *Config);
// A stored resolution the console drivers can take: both sides non-zero.
BOOLEAN PlatformConfigUsable(const PLATFORM_CONFIG *Config, UINT64 Flags);
VOID ExecutePlatformConfig();
[[nodiscard]] EFI_STATUS StoredConfigToFormState(MAIN_FORM_STATE *State);

extern EFI_HII_CONFIG_ACCESS_PROTOCOL mVmSettingsConfigAccess;
VOID EFIAPI GopInstalledNotify(EFI_EVENT Event, VOID *Context);

IMAGE_ENTRY EFI_STATUS EFIAPI VmSettingsDriverEntry(EFI_HANDLE ImageHandle,
                                                    EFI_SYSTEM_TABLE *SystemTable);
[[nodiscard]] EFI_STATUS EFIAPI VmSettingsDriverUnload(EFI_HANDLE ImageHandle);
