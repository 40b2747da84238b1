// What the bcfg operations share: messages, variables under the global GUID, the device path
// of a new option from a file or a handle, and the command's registration.
#include "Guid/GlobalVariable.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellBcfgCommandLibStrings.h"
#include "shell/UefiShellBcfgCommandLib/BcfgRequest.h"
#include "shell/UefiShellBcfgCommandLib/UefiShellBcfgCommandLib.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/ShellCommandLibraryRegister.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/VariableAlloc.h"

// Supplies the bcfg operations with message printing, access to variables under the global GUID
// and device paths for options. The handle below is set by RegisterBcfgCommand and read by
// BcfgPrint, so messages need registration to have run first. BcfgFilePath resolves a name through
// the shell, while BcfgHandlePath uses Relations to tell controllers from driver images and
// GetDriverImageDevicePath to locate the latter. Both clear the caller's path first and hand back
// a new pool path on success, which the caller then owns.
constinit EFI_HII_HANDLE gShellBcfgHiiHandle = nullptr;

namespace {

constexpr CHAR16 kName[] = u"bcfg";
// SetVariable refuses to rewrite an existing variable with different attributes, so every write
// here uses this one set.
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 kMediaDevicePath = 4;
constexpr UINT8 kHardDriveSubType = 1;

// The number of handles a relation query found; a failing query counts as none.
UINTN RelatedCount(EFI_STATUS Status, UINTN Count, EFI_HANDLE *Buffer) {
  // Freed before the status is looked at, so a buffer handed back by a failing query is not
  // leaked.
  if (Buffer != nullptr) {
    FreePool(Buffer);
  }
  return EFI_ERROR(Status) ? 0 : Count;
}

// Drivers managing the handle, its parents and its children: a controller has some.
UINTN Relations(EFI_HANDLE Handle) {
  // The sum may count one handle more than once, which does no harm as the caller only compares it
  // with zero. Two drivers, one parent and no children give 3; a handle with none of these gives
  // 0.
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  EFI_STATUS Status =
      FindRelatedHandles(nullptr, Handle, RoleDriverBinding | RoleDeviceDriver, &Count, &Buffer);
  UINTN Total = RelatedCount(Status, Count, Buffer);
  // Both outputs are reset before the next query: Buffer still holds the pointer RelatedCount may
  // just have freed, and a query that fails without setting it would lead to a second free.
  Count = 0;
  Buffer = nullptr;
  Status = FindRelatedHandles(nullptr, Handle, RoleParent, &Count, &Buffer);
  Total += RelatedCount(Status, Count, Buffer);
  Count = 0;
  Buffer = nullptr;
  Status = FindChildHandles(Handle, &Count, &Buffer);
  return Total + RelatedCount(Status, Count, Buffer);
}

}  // namespace

VOID EFIAPI BcfgPrint(UINTN Id, ...) {
  // An id with no string in the package prints nothing, and the caller is not told.
  CHAR16 *Format = HiiGetStringById(gShellBcfgHiiHandle, (EFI_STRING_ID)Id, nullptr);
  if (Format == nullptr) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Id);
  (VOID) ShellPrintWorker(-1, -1, Format, Marker);
  VA_END(Marker);
  FreePool(Format);
}

[[nodiscard]] EFI_STATUS BcfgReadVariable(const CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  // The data comes back in pool memory that the caller must free.
  return GetVariableAlloc(Name, &gEfiGlobalVariableGuid, (VOID **)Data, Size);
}

[[nodiscard]] EFI_STATUS BcfgWriteVariable(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  // Replaces the whole value; a Size of 0 would delete the variable, as SetVariable defines it.
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, kAttributes, Size, Data);
}

SHELL_STATUS BcfgFilePath(const CHAR16 *FileName, BOOLEAN UsePartition,
                          EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = nullptr;
  EFI_SHELL_FILE_INFO *List = nullptr;
  // The name may be a pattern that matches several files, so it is opened as a list and the
  // matches are checked below.
  if (EFI_ERROR(ShellFileListOpen(FileName, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    BcfgPrint(STR_GEN_FILE_OPEN_FAIL, kName, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  auto *Entry = (EFI_SHELL_FILE_INFO *)GetFirstNode(&List->Link);
  // The list is circular with List as its head, so with one file the node after the first is the
  // head again. With two matches it is the second entry, and the name is refused as ambiguous.
  if (GetNodeAfter(&List->Link, &Entry->Link) != &List->Link) {
    BcfgPrint(STR_BCFG_FILE_MULTIPLE, kName, FileName);
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(Entry->Status)) {
    BcfgPrint(STR_BCFG_FILE_NOT_OPEN, kName, FileName);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    EFI_DEVICE_PATH_PROTOCOL *FilePath =
        gEfiShellProtocol->GetDevicePathFromFilePath(Entry->FullName);
    if (FilePath == nullptr) {
      BcfgPrint(STR_BCFG_FILE_NO_PATH, kName, Entry->FullName);
      Result = SHELL_UNSUPPORTED;
    } else {
      // From only moves within FilePath. For a path of PciRoot, Pci, Sata, HD and File,
      // UsePartition stops at HD and keeps the last two nodes; without it all five are kept.
      const EFI_DEVICE_PATH_PROTOCOL *From = FilePath;
      if (UsePartition) {
        while (!IsDevicePathEnd(From) && !(DevicePathType(From) == kMediaDevicePath &&
                                           DevicePathSubType(From) == kHardDriveSubType)) {
          From = GetNextDevicePathNode(From);
        }
      }
      if (IsDevicePathEnd(From) && UsePartition) {
        Result = SHELL_INVALID_PARAMETER;
      } else {
        *Path = DuplicateDevicePath(From);
        Result = *Path != nullptr ? SHELL_SUCCESS : SHELL_OUT_OF_RESOURCES;
      }
      // The full path can go only now, since From points into it until the copy is made.
      FreePool(FilePath);
    }
  }
  (VOID) ShellFileListFree(&List);
  return Result;
}

SHELL_STATUS BcfgHandlePath(const BCFG_REQUEST *Request, BOOLEAN Modify,
                            EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = nullptr;
  EFI_HANDLE Handle = IndexToHandle(Request->HandleNumber);
  if (Handle == nullptr) {
    BcfgPrint(STR_GEN_PARAM_INV, kName, u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Controller = Relations(Handle) != 0;
  EFI_DEVICE_PATH_PROTOCOL *Own = GetHandleDevicePath(Handle);
  if (Request->ListKind == BcfgTargetBootOrder) {
    // A boot option starts a device. A change takes the path of anything that looks like one
    // (without a path the write is refused later); a new option needs a controller with a path.
    if (Modify) {
      // Either sign is enough for a change: relations without a path pass, and so does a path
      // without relations. Only a handle with neither is turned away.
      if (!Controller && Own == nullptr) {
        BcfgPrint(STR_GEN_PARAM_INV, kName, u"Handle should point to controller.");
        return SHELL_NOT_FOUND;
      }
    } else if (!Controller || Own == nullptr) {
      BcfgPrint(STR_BCFG_HANDLE_NO_PATH, kName, Request->HandleNumber);
      return SHELL_INVALID_PARAMETER;
    }
    // Only a change gets here without a path, as a new option was refused above. The path stays
    // null, and the caller must be ready for that despite the success.
    if (Own == nullptr) {
      return SHELL_SUCCESS;
    }
    *Path = DuplicateDevicePath(Own);
    return *Path != nullptr ? SHELL_SUCCESS : SHELL_OUT_OF_RESOURCES;
  }
  // A driver option starts a driver image: no relations and no device path on the handle.
  if (Controller || Own != nullptr) {
    // As in the boot branch, the wrong kind of handle gives SHELL_NOT_FOUND for a change and
    // SHELL_INVALID_PARAMETER for a new option.
    if (Modify) {
      BcfgPrint(STR_GEN_PARAM_INV, kName, u"Handle should point to driver image.");
      return SHELL_NOT_FOUND;
    }
    BcfgPrint(STR_GEN_PARAM_INV, kName, u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(GetDriverImageDevicePath(Handle, Path))) {
    // An image loaded from memory has no device to load it from again.
    BcfgPrint(STR_BCFG_HANDLE_NO_PATH, kName, Request->HandleNumber);
    return Modify ? SHELL_NOT_FOUND : SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

[[nodiscard]] EFI_STATUS GetDriverImageDevicePath(EFI_HANDLE TheHandle,
                                                  EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  // The path is joined from two parts: the loaded image names the device it came from and its file
  // on that device, and the device's own path goes in front. FilePath is written only when both
  // protocols open, so a caller that looks at it after a failure must have set it beforehand.
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status =
      gBS->OpenProtocol(TheHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage,
                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  Status = gBS->OpenProtocol(LoadedImage->DeviceHandle, &gEfiDevicePathProtocolGuid,
                             (VOID **)&DevicePath, gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    *FilePath = AppendDevicePath(DevicePath, LoadedImage->FilePath);
    (VOID) gBS->CloseProtocol(LoadedImage->DeviceHandle, &gEfiDevicePathProtocolGuid, gImageHandle,
                              nullptr);
  }
  (VOID) gBS->CloseProtocol(TheHandle, &gEfiLoadedImageProtocolGuid, gImageHandle, nullptr);
  return Status;
}

const CHAR16 *EFIAPI BcfgManFileName() { return u"ShellCommands"; }

[[nodiscard]] EFI_STATUS RegisterBcfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                             const CHAR16 *ProfileName) {
  // The command does not change "lasterror".
  const SHELL_COMMAND_ENTRY Commands[] = {
      {u"bcfg", CmdBcfg, 0, ProfileName, FALSE, STR_GET_HELP_BCFG}};
  const SHELL_COMMAND_LIBRARY Library = {
      &gShellBcfgHiiGuid, UefiShellBcfgCommandLibStrings, BcfgManFileName, Commands, 1, nullptr, 0,
  };
  gShellBcfgHiiHandle = ShellCommandLibraryRegister(&Library, ImageHandle);
  // A null handle is how a failed registration shows, so it is turned into a status here.
  return gShellBcfgHiiHandle != nullptr ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS BcfgCommandLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Registered once, under the first profile that asks for it.
  if (gShellBcfgHiiHandle == nullptr) {
    (VOID) RegisterBcfgCommand(ImageHandle, SystemTable, u"Debug1");
  }
  // Success is returned even when registration failed. The handle is then still null, so a later
  // call would try again.
  return EFI_SUCCESS;
}

VOID BcfgCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryUnregister(&gShellBcfgHiiHandle);
}
