// BootManagerBoot: from a boot option to a started image and back, in the order a boot takes.
#include "Guid/EventGroup.h"
#include "Guid/GlobalVariable.h"
#include "Protocol/BootLogo.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/StatusCode.h"
#include "setup/boot-manager-lib/BootOption.h"
#include "setup/boot-manager-lib/Connect.h"
#include "setup/boot-manager-lib/DriverHealth.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/StatusCode.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr UINT32 kBootCurrentAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kWatchdogSeconds = 300;

VOID EFIAPI IgnoreEvent(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}

VOID SignalReadyToBoot() {
  if (gST->Hdr.Revision < (2u << 16)) {
    ReportAssertFailure(__FILE__, __LINE__, "EFI1.1 can't support ReadyToBootEvent!");
    return;
  }
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr,
                                    &gEfiEventReadyToBootGuid, &Event))) {
    (VOID) gBS->SignalEvent(Event);
    (VOID) gBS->CloseEvent(Event);
  }
}

// The number of the stored Boot#### this option is: its own when that variable still equals
// it, else the first listed equal option's.
BOOLEAN FindStoredNumber(const BM_LOAD_OPTION *Option, UINT16 *Number) {
  if (Option->OptionNumber < LOAD_OPTION_NUMBER_UNASSIGNED) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmLoadOptionVariableName(Name, LoadOptionTypeBoot, Option->OptionNumber);
    BM_LOAD_OPTION Stored;
    if (!EFI_ERROR(BootManagerVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Stored))) {
      BOOLEAN Equal = BootManagerFindLoadOption(Option, &Stored, 1) == 0;
      (VOID) BootManagerFreeLoadOption(&Stored);
      if (Equal) {
        *Number = (UINT16)Option->OptionNumber;
        return TRUE;
      }
    }
  }
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BootManagerGetLoadOptions(&Count);
  INTN Found = BootManagerFindLoadOption(Option, Options, Count);
  if (Found >= 0) {
    *Number = (UINT16)Options[Found].OptionNumber;
  }
  if (Options != nullptr) {
    (VOID) BootManagerFreeLoadOptions(Options, Count);
  }
  return Found >= 0;
}

struct UNLISTED_SEARCH {
  const BM_LOAD_OPTION *Option;
  UINT16 Number;
  BOOLEAN Found;
};

BOOLEAN EFIAPI IsEqualOption(UINT16 Number, const CHAR16 *Name, VOID *Context) {
  auto *Search = (UNLISTED_SEARCH *)Context;
  BM_LOAD_OPTION Stored;
  if (EFI_ERROR(BootManagerVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Stored))) {
    return FALSE;
  }
  Search->Found = BootManagerFindLoadOption(Search->Option, &Stored, 1) == 0;
  Search->Number = Number;
  (VOID) BootManagerFreeLoadOption(&Stored);
  return Search->Found;
}

// The number of a Boot#### that equals the option though no order lists it: what an earlier
// temporary boot of it left.
BOOLEAN FindUnlistedNumber(const BM_LOAD_OPTION *Option, UINT16 *Number) {
  UNLISTED_SEARCH Search = {Option, 0, FALSE};
  if (EFI_ERROR(BmForEachOptionVariable(LoadOptionTypeBoot, IsEqualOption, &Search)) ||
      !Search.Found) {
    return FALSE;
  }
  *Number = Search.Number;
  return TRUE;
}

// A temporary boot gets a Boot#### of its own, outside "BootOrder": the one an earlier boot of
// the same option left, else a new one.
[[nodiscard]] EFI_STATUS WriteTemporaryOption(BM_LOAD_OPTION *Option, UINT16 *Number) {
  if (FindUnlistedNumber(Option, Number)) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = BmFindUnusedOptionNumber(LoadOptionTypeBoot, Number);
  if (!EFI_ERROR(Status)) {
    UINTN Saved = Option->OptionNumber;
    Option->OptionNumber = *Number;
    Status = BootManagerLoadOptionToVariable(Option);
    Option->OptionNumber = Saved;
  }
  return Status;
}

BOOLEAN IsAutoCreated(const BM_LOAD_OPTION *Option) {
  return Option->OptionalDataSize == sizeof(EFI_GUID) &&
         CompareMem(Option->OptionalData, &gAutoBootOptionMarkerGuid, sizeof(EFI_GUID)) == 0;
}

// The first full path of the option that yields a UEFI application: the path, with the image
// in *Buffer; NULL when no candidate does.
EFI_DEVICE_PATH_PROTOCOL *FindBootImage(const EFI_DEVICE_PATH_PROTOCOL *FilePath, VOID **Buffer,
                                        UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *FullPath = nullptr;
  *Buffer = nullptr;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Next = BmNextFullOptionPath(FilePath, FullPath);
    if (FullPath != nullptr) {
      FreePool(FullPath);
    }
    FullPath = Next;
    if (FullPath == nullptr) {
      return nullptr;
    }
    *Buffer = BmGetFileBufferByFilePath(FullPath, Size);
    if (*Buffer != nullptr && BmIsUefiApplication(*Buffer, *Size)) {
      return FullPath;
    }
    if (*Buffer != nullptr) {
      FreePool(*Buffer);
      *Buffer = nullptr;
    }
    // A download that holds no application is given back at once, not when the boot ends.
    EFI_DEVICE_PATH_PROTOCOL *RamDisk = BmRamDiskPartOfPath(FullPath);
    if (RamDisk != nullptr) {
      BmReleaseRamDisk(RamDisk);
      FreePool(RamDisk);
    }
  }
}

// Loads the option's image; EFI_NOT_FOUND when no candidate held one. *RamDisk is the RAM
// disk the image came from, to be released once the image is done.
[[nodiscard]] EFI_STATUS LoadBootImage(const BM_LOAD_OPTION *Option, EFI_HANDLE *Image,
                                       EFI_DEVICE_PATH_PROTOCOL **RamDisk) {
  *RamDisk = nullptr;
  (VOID) BootManagerConnectDevicePath(Option->FilePath, nullptr);
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *FullPath = FindBootImage(Option->FilePath, &Buffer, &Size);
  DEBUG((DEBUG_LEVEL_INFO, "[Bds] Expand "));
  BmLogDevicePath(Option->FilePath);
  DEBUG((DEBUG_LEVEL_INFO, " -> "));
  BmLogDevicePath(FullPath);
  DEBUG((DEBUG_LEVEL_INFO, "\n"));
  if (FullPath == nullptr) {
    return EFI_NOT_FOUND;
  }
  *RamDisk = BmRamDiskPartOfPath(FullPath);
  (VOID) ReportPlainStatusCode(EFI_PROGRESS_CODE, BM_STATUS_LOAD_IMAGE);
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, FullPath, Buffer, Size, Image);
  FreePool(Buffer);
  FreePool(FullPath);
  return Status;
}

VOID ReleaseRamDisk(EFI_DEVICE_PATH_PROTOCOL *RamDisk) {
  if (RamDisk != nullptr) {
    BmReleaseRamDisk(RamDisk);
    FreePool(RamDisk);
  }
}

[[nodiscard]] EFI_STATUS StartBootImage(BM_LOAD_OPTION *Option, EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(Image, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsAutoCreated(Option)) {
    Loaded->LoadOptions = Option->OptionalData;
    Loaded->LoadOptionsSize = Option->OptionalDataSize;
  }
  Loaded->ParentHandle = nullptr;
  (VOID) gBS->SetWatchdogTimer(kWatchdogSeconds, 0, 0, nullptr);
  (VOID) ReportPlainStatusCode(EFI_PROGRESS_CODE, BM_STATUS_START_IMAGE);
  Status = gBS->StartImage(Image, &Option->ExitDataSize, &Option->ExitData);
  DEBUG((DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD, "Image Return Status = %r\n", Status));
  return Status;
}

VOID ClearBootLogo() {
  auto *Logo = (EFI_BOOT_LOGO_PROTOCOL *)LocateProtocolInterface(&gEfiBootLogoProtocolGuid);
  if (Logo != nullptr) {
    EFI_STATUS Status = Logo->SetBootLogo(Logo, nullptr, 0, 0, 0, 0);
    ASSERT_EFI_ERROR(Status);
  }
}

VOID DeleteBootCurrent() {
  EFI_STATUS Status = gRT->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  ASSERT(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND);
}

}  // namespace

VOID BootManagerBoot(BM_LOAD_OPTION *Option) {
  if (Option == nullptr) {
    return;
  }
  if (Option->FilePath == nullptr || Option->OptionType != LoadOptionTypeBoot) {
    Option->Status = EFI_INVALID_PARAMETER;
    return;
  }

  UINT16 Number = 0;
  if (!FindStoredNumber(Option, &Number)) {
    EFI_STATUS Status = WriteTemporaryOption(Option, &Number);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_LEVEL_ERROR, "[Bds] Failed to create Boot#### for a temporary boot - %r!\n",
             Status));
      Option->Status = Status;
      return;
    }
  }
  (VOID) BmSetVariableReportingFailure(u"BootCurrent", &gEfiGlobalVariableGuid,
                                       kBootCurrentAttributes, sizeof(Number), &Number);

  if (BmIsBootManagerMenuPath(Option->FilePath)) {
    // No hot keys are registered on this platform, so there is no key notification to stop.
    DEBUG((DEBUG_LEVEL_INFO, "[Bds] Booting Boot Manager Menu.\n"));
    DEBUG((DEBUG_LEVEL_INFO, "[Bds]Stop Hotkey Service!\n"));
  } else {
    SignalReadyToBoot();
    (VOID) ReportPlainStatusCode(EFI_PROGRESS_CODE, BM_STATUS_READY_TO_BOOT);
    BmRepairAllControllers(0);
  }
  BmSetMemoryTypeInformationVariable();

  if (Option->Description != nullptr) {
    DEBUG((DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD, "[Bds]Booting %s\n", Option->Description));
  } else {
    DEBUG((DEBUG_LEVEL_INFO | DEBUG_LEVEL_LOAD, "[Bds]Booting from unknown device path\n"));
  }

  EFI_HANDLE Image = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *RamDisk = nullptr;
  if (DevicePathType(Option->FilePath) == BBS_DEVICE_PATH) {
    // No legacy boot on this platform, whatever the sub-type.
    Option->Status = EFI_UNSUPPORTED;
    DeleteBootCurrent();
    return;
  }
  EFI_STATUS Status = LoadBootImage(Option, &Image, &RamDisk);
  if (EFI_ERROR(Status)) {
    // A refused image is loaded all the same and must not stay.
    if (Status == EFI_SECURITY_VIOLATION) {
      (VOID) gBS->UnloadImage(Image);
    }
    ReleaseRamDisk(RamDisk);
    BmReportBootFailure(BM_BOOT_ERROR_LOAD, Status);
    Option->Status = Status;
    DeleteBootCurrent();
    return;
  }

  Status = StartBootImage(Option, Image);
  Option->Status = Status;
  ReleaseRamDisk(RamDisk);
  if (EFI_ERROR(Status)) {
    BmReportBootFailure(BM_BOOT_ERROR_START, Status);
  }
  (VOID) gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  ClearBootLogo();
  DeleteBootCurrent();
}
