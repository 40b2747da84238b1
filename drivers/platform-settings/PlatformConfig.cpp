// The stored preference: "PlatformConfig" read, checked, written and applied to the video
// resolution tokens.
#include "drivers/platform-settings/VmSettings.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/SafeString.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/PcdAccess.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr CHAR16 kVariableName[] = u"PlatformConfig";
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

EFI_STATUS ReadPlatformConfig(PLATFORM_CONFIG *Config, UINT64 *Flags) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(
      (CHAR16 *)kVariableName, (EFI_GUID *)&gPlatformConfigFormSetGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Buffer = AllocatePool(Size);
  VOID **Value = &Buffer;
  // clang-format off
  ASSERT(*Value != ((void *) 0));
  // clang-format on
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable((CHAR16 *)kVariableName, (EFI_GUID *)&gPlatformConfigFormSetGuid,
                            nullptr, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  *Flags = 0;
  ZeroMem(Config, sizeof(*Config));
  if (Size <= sizeof(*Config)) {
    CopyMem(Config, Buffer, Size);
    if (Size == sizeof(*Config)) {
      *Flags |= PLATFORM_CONFIG_HAS_RESOLUTION;
    }
  } else {
    CopyMem(Config, Buffer, sizeof(*Config));
    *Flags |= PLATFORM_CONFIG_HAS_RESOLUTION | PLATFORM_CONFIG_LONGER;
  }
  FreePool(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS WritePlatformConfig(const PLATFORM_CONFIG *Config) {
  return gRT->SetVariable((CHAR16 *)kVariableName, (EFI_GUID *)&gPlatformConfigFormSetGuid,
                          kAttributes, sizeof(*Config), (VOID *)Config);
}

// The variable can be written by anyone at run time: a zero side is no resolution a console
// can take, so such a record is neither applied nor shown.
BOOLEAN PlatformConfigUsable(const PLATFORM_CONFIG *Config, UINT64 Flags) {
  return (Flags & PLATFORM_CONFIG_HAS_RESOLUTION) != 0 && Config->HorizontalResolution != 0 &&
         Config->VerticalResolution != 0;
}

VOID ExecutePlatformConfig() {
  PLATFORM_CONFIG Config;
  UINT64 Flags = 0;
  EFI_STATUS Status = ReadPlatformConfig(&Config, &Flags);
  if (EFI_ERROR(Status)) {
    DEBUG((Status == EFI_NOT_FOUND ? DEBUG_LEVEL_VERBOSE : DEBUG_LEVEL_ERROR,
           "%a: failed to load platform config: %r\n", "ExecutePlatformConfig", Status));
    return;
  }
  if (!PlatformConfigUsable(&Config, Flags)) {
    return;
  }
  // No check against the modes: a resolution no mode offers is the console drivers' to ignore.
  EFI_STATUS PcdStatus = LibPcdSet32(PCD_VIDEO_HORIZONTAL_RESOLUTION, Config.HorizontalResolution);
  // clang-format off
  ASSERT(!RETURN_ERROR (PcdStatus));
  // clang-format on
  PcdStatus = LibPcdSet32(PCD_VIDEO_VERTICAL_RESOLUTION, Config.VerticalResolution);
  // clang-format off
  ASSERT(!RETURN_ERROR (PcdStatus));
  // clang-format on
}

EFI_STATUS StoredConfigToFormState(MAIN_FORM_STATE *State) {
  ZeroMem(State, sizeof(*State));
  PLATFORM_CONFIG Config;
  UINT64 Flags = 0;
  EFI_STATUS Status = ReadPlatformConfig(&Config, &Flags);
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR(Status) && !PlatformConfigUsable(&Config, Flags))) {
    (VOID) StrCpyS(State->CurrentPreference, ARRAY_SIZE(State->CurrentPreference), u"Unset");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Two 10-digit sides do not fit the 16 characters: the text is cut, never overrun.
  (VOID) UnicodeBufferPrint(State->CurrentPreference, sizeof(State->CurrentPreference), u"%Ldx%Ld",
                            (INT64)Config.HorizontalResolution, (INT64)Config.VerticalResolution);
  for (UINT32 Index = 0; Index < mNumGopModes; Index++) {
    if (mGopModes[Index].HorizontalResolution == Config.HorizontalResolution &&
        mGopModes[Index].VerticalResolution == Config.VerticalResolution) {
      State->NextModeIndex = Index;
      break;
    }
  }
  return EFI_SUCCESS;
}
