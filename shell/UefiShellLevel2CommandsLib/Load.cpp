// load: loads and starts driver images from files, then connects every controller so that
// the new drivers can bind.
#include "Protocol/LoadedImage.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The entry with the null name ends the table. -nc is a flag without a value, so CmdLoad only
// tests whether it is present.
constexpr OPTION_TABLE_ENTRY kLoadOptions[] = {
    {u"-nc", OptionFlag},
    {nullptr, OptionEnd},
};

VOID Print(EFI_STRING_ID Id, const CHAR16 *FileName) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, FileName);
}

// Takes a snapshot of all handles and connects each one recursively. The result of a single
// connect is dropped because many handles have no driver to bind, which is normal; only a failure
// to get the handle list is returned.
[[nodiscard]] EFI_STATUS ConnectAll() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    (VOID) gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  FreePool(Handles);
  return EFI_SUCCESS;
}

// Loads the image, checks that it is a driver, starts it and, if Connect is set, runs ConnectAll.
// Failures to load, check or start are printed here, so callers only pass the status on; a failure
// of ConnectAll is returned without a message.
[[nodiscard]] EFI_STATUS StartDriver(EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *FileName,
                                     BOOLEAN Connect) {
  EFI_HANDLE Image = nullptr;
  // No source buffer is given, so the firmware reads the image through DevicePath. Loading does
  // not run any code of the image yet, which leaves room for the type check below.
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, DevicePath, nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // A refused image may still have been loaded.
    if (Status == EFI_SECURITY_VIOLATION && Image != nullptr) {
      (VOID) gBS->UnloadImage(Image);
    }
    Print(STR_LOAD_NOT_IMAGE, FileName);
    return Status;
  }
  EFI_GUID LoadedGuid = gEfiLoadedImageProtocolGuid;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = gBS->HandleProtocol(Image, &LoadedGuid, (VOID **)&Loaded);
  ASSERT_EFI_ERROR(Status);
  // The check has to come before StartImage, or an application would run. Applications are loaded
  // as EfiLoaderCode and so fail both comparisons.
  if (EFI_ERROR(Status) || (Loaded->ImageCodeType != EfiBootServicesCode &&
                            Loaded->ImageCodeType != EfiRuntimeServicesCode)) {
    // Exit on an image that was loaded but never started unloads it, so the refused image does not
    // stay in memory.
    Print(STR_LOAD_NOT_DRIVER, FileName);
    (VOID) gBS->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_LOAD_ERROR, gShellLevel2HiiHandle, FileName,
                              Status);
    return Status;
  }
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_LOAD_LOADED, gShellLevel2HiiHandle, FileName,
                            (UINTN)Loaded->ImageBase, Status);
  return Connect ? ConnectAll() : EFI_SUCCESS;
}

}  // namespace

// Owns the device path from the lookup until StartDriver returns, and frees it whether or not the
// driver started.
EFI_STATUS LoadOneDriver(const CHAR16 *FileName, BOOLEAN Connect) {
  EFI_STATUS Status = ShellCommandLocateCollation();
  ASSERT_EFI_ERROR(Status);
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = gEfiShellProtocol->GetDevicePathFromFilePath(FileName);
  // clang-format off
  ASSERT(DevicePath != ((void *) 0));
  // clang-format on
  if (DevicePath == nullptr) {
    Print(STR_LOAD_NOT_IMAGE, FileName);
    return EFI_NOT_FOUND;
  }
  Status = StartDriver(DevicePath, FileName, Connect);
  FreePool(DevicePath);
  return Status;
}

SHELL_STATUS EFIAPI CmdLoad(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"load", kLoadOptions, FALSE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN Connect = !ShellOptionIsPresent(Package, u"-nc");
  // Holds the first failing status over all files. Later files are still tried and a later success
  // does not clear it.
  EFI_STATUS Kept = EFI_SUCCESS;
  if (ShellOptionPositional(Package, 1) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"load");
    Result = SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 1; ShellOptionPositional(Package, Index) != nullptr; ++Index) {
    const CHAR16 *Argument = ShellOptionPositional(Package, Index);
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"load",
                                Argument);
      Result = SHELL_NOT_FOUND;
      continue;
    }
    // The cast from Node to the entry relies on Link being the first member of
    // EFI_SHELL_FILE_INFO.
    for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Node);
         Node = GetNodeAfter(&List->Link, Node)) {
      EFI_STATUS Status = LoadOneDriver(((EFI_SHELL_FILE_INFO *)Node)->FullName, Connect);
      if (!EFI_ERROR(Kept)) {
        Kept = Status;
      }
    }
    EFI_STATUS Closed = ShellFileListFree(&List);
    if (!EFI_ERROR(Kept)) {
      Kept = Closed;
    }
  }
  ShellOptionListFree(Package);
  // A bad or missing argument outranks a driver failure: with one name not found and another file
  // refused, the command returns SHELL_NOT_FOUND, not SHELL_DEVICE_ERROR.
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  return EFI_ERROR(Kept) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}
