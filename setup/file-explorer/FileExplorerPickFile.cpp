// A run of the explorer: the volume list as the first view, the form browser over the page,
// and the chosen file as the result.
#include "Guid/FileSystemVolumeLabelInfo.h"
#include "setup/file-explorer/FileExplorerPrivate.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/print/Print.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// The volume entry's text: "label, [device path]".
constexpr UINTN kVolumeDisplaySize = 480;

// The volume's label in new pool memory ("NO VOLUME LABEL" for an empty one), or NULL when the
// volume tells none.
CHAR16 *VolumeLabel(EFI_FILE_HANDLE Root) {
  UINTN Size = 0;
  // The first call passes no buffer and a size of 0, so a volume that has a label answers
  // EFI_BUFFER_TOO_SMALL and leaves the needed byte count in Size. Any other status counts as no
  // label.
  EFI_STATUS Status =
      Root->GetInfo(Root, (EFI_GUID *)&gEfiFileSystemVolumeLabelInfoIdGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // The extra zeroed CHAR16 ends the text even when the driver's data carries no terminator.
  auto *Label = (EFI_FILE_SYSTEM_VOLUME_LABEL *)AllocateZeroedPool(Size + sizeof(CHAR16));
  if (Label == nullptr) {
    return nullptr;
  }
  Status = Root->GetInfo(Root, (EFI_GUID *)&gEfiFileSystemVolumeLabelInfoIdGuid, &Size, Label);
  if (EFI_ERROR(Status)) {
    FreePool(Label);
    return nullptr;
  }
  // The caller frees whatever non-null pointer it gets, so the fixed text is handed out as a pool
  // copy and not as a literal.
  if (Label->VolumeLabel[0] == 0) {
    FreePool(Label);
    return FileExplorerStrDup(u"NO VOLUME LABEL");
  }
  // The label text is the structure's first member, so this pointer is both the string and the
  // start of the allocation, and FreePool accepts it.
  return (CHAR16 *)Label;
}

// The entry of one volume, or NULL (with *Status) when it is left out.
FE_MENU_ENTRY *VolumeEntry(EFI_HANDLE Handle, EFI_STATUS *Status) {
  *Status = EFI_SUCCESS;
  FE_MENU_ENTRY *MenuEntry = FileExplorerCreateMenuEntry();
  if (MenuEntry == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  FE_FILE_CONTEXT *FileContext = MenuEntry->FileContext;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  // OpenVolume runs only once the protocol was found. A volume that cannot be opened is dropped
  // with *Status still EFI_SUCCESS, so one drive without readable media does not end the listing.
  if (EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid,
                                    (VOID **)&FileSystem)) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &FileContext->OpenFile))) {
    // Cleared first, so that destroying the entry cannot take a leftover value for an open handle.
    FileContext->OpenFile = nullptr;
    FileExplorerDestroyMenuEntry(MenuEntry);
    return nullptr;
  }
  FileContext->IsVolumeRoot = TRUE;
  FileContext->IsDirectory = TRUE;
  FileContext->VolumeHandle = Handle;
  MenuEntry->HelpString = ConvertDevicePathToText(GetHandleDevicePath(Handle), FALSE, TRUE);
  ASSERT(MenuEntry->HelpString != nullptr);
  FileContext->FileName = FileExplorerStrDup(u"\\");
  if (MenuEntry->HelpString == nullptr || FileContext->FileName == nullptr) {
    FileExplorerDestroyMenuEntry(MenuEntry);
    return nullptr;
  }
  FileContext->DevicePath = CreateFileDevicePath(Handle, FileContext->FileName);
  // The size counts bytes: 480 bytes hold 240 CHAR16, terminator included. The print call below
  // gets the same byte count.
  MenuEntry->DisplayString = (CHAR16 *)AllocateZeroedPool(kVolumeDisplaySize);
  // Unlike a volume that does not open, this failure sets an error status, which stops the loop in
  // ListVolumes and makes FileExplorerPickFile give up the run.
  if (FileContext->DevicePath == nullptr || MenuEntry->DisplayString == nullptr) {
    FileExplorerDestroyMenuEntry(MenuEntry);
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  CHAR16 *Label = VolumeLabel(FileContext->OpenFile);
  (VOID)
      UnicodeBufferPrint(MenuEntry->DisplayString, kVolumeDisplaySize, u"%s, [%s]",
                         Label != nullptr ? Label : u"NO FILE SYSTEM INFO", MenuEntry->HelpString);
  if (Label != nullptr) {
    FreePool(Label);
  }
  // String id 0 asks for a new string; the id that comes back is what the page refers to.
  MenuEntry->DisplayStringToken =
      HiiSetStringById(gFileExplorerPrivate.FeHiiHandle, 0, MenuEntry->DisplayString);
  return MenuEntry;
}

// Every volume with a simple file system, in the firmware's order.
[[nodiscard]] EFI_STATUS ListVolumes(FE_MENU *Menu) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // A failed search, such as a machine with no such volume, still counts as success and leaves the
  // menu empty.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid,
                                        nullptr, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    FE_MENU_ENTRY *MenuEntry = VolumeEntry(Handles[Index], &Status);
    if (MenuEntry != nullptr) {
      // Linking hands the entry to the menu, whose entries EndRun frees, also when a later volume
      // ends the loop with an error. MenuNumber grows with each link to match the list's length.
      InsertNodeAtTail(&Menu->Head, &MenuEntry->Link);
      Menu->MenuNumber++;
    }
  }
  FreePool(Handles);
  return Status;
}

// Releases what a run keeps in the globals and resets each pointer, so the next run starts from
// empty state and a second call finds nothing to free. It leaves ChosenPath, mChoiceMade and
// mExplorerError alone, because FileExplorerPickFile reads them afterwards.
VOID EndRun() {
  if (gFileExplorerPrivate.FileType != nullptr) {
    FreePool(gFileExplorerPrivate.FileType);
    gFileExplorerPrivate.FileType = nullptr;
  }
  // The entries go before the directory is closed, since they share its open handle.
  FileExplorerFreeMenu(&mFsOptionMenu);
  if (mViewDirectory != nullptr) {
    (VOID) mViewDirectory->Close(mViewDirectory);
    mViewDirectory = nullptr;
  }
  if (mCurrentDirectoryName != nullptr) {
    FreePool(mCurrentDirectoryName);
    mCurrentDirectoryName = nullptr;
  }
  mCurrentVolume = nullptr;
  PendingFileName[0] = 0;
  PendingFolderName[0] = 0;
}

}  // namespace

// The result travels through globals: they are reset here, may change while the browser runs, and
// are read once it returns. Leaving without a choice gives EFI_SUCCESS with *File NULL, so a
// caller must check both.
EFI_STATUS FileExplorerPickFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, const CHAR16 *FileType,
                                FILE_EXPLORER_CHOOSE_HANDLER ChosenHandler,
                                EFI_DEVICE_PATH_PROTOCOL **File) {
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *File = nullptr;
  if (RootDirectory != nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Without its page (another instance owns it, or it could not be registered) there is no run.
  if (gFileExplorerPrivate.DriverHandle == nullptr || gFileExplorerPrivate.FeHiiHandle == nullptr ||
      gFileExplorerPrivate.FormBrowser == nullptr) {
    return EFI_NOT_READY;
  }
  gFileExplorerPrivate.ChosenHandler = ChosenHandler;
  gFileExplorerPrivate.ChosenPath = nullptr;
  gFileExplorerPrivate.CurrentMenu = &mFsOptionMenu;
  FileExplorerStartPage();
  // Reset before the browser starts, or the outcome of an earlier run would be taken for this
  // one's.
  mChoiceMade = FALSE;
  mExplorerError = EFI_SUCCESS;
  if (FileType != nullptr) {
    gFileExplorerPrivate.FileType = FileExplorerStrDup(FileType);
    // clang-format off
    ASSERT(gFileExplorerPrivate.FileType != ((void *) 0));
    // clang-format on
    if (gFileExplorerPrivate.FileType == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The lowering works in place, which is why it is done on a copy and not on the caller's const
    // string.
    FileExplorerStrLower(gFileExplorerPrivate.FileType);
  }

  EFI_STATUS Status = ListVolumes(&mFsOptionMenu);
  if (EFI_ERROR(Status)) {
    EndRun();
    return Status;
  }
  // The page has to be built from the listed volumes before SendForm shows it.
  FileExplorerUpdatePage();
  // What the browser says of the run is not the explorer's result.
  (VOID) gFileExplorerPrivate.FormBrowser->SendForm(
      gFileExplorerPrivate.FormBrowser, &gFileExplorerPrivate.FeHiiHandle, 1,
      (EFI_GUID *)&gFileExplorerFormSetGuid, 0, nullptr, nullptr);
  EndRun();

  Status = mExplorerError;
  // A path left by a failed or abandoned run is freed here; otherwise the caller takes it over and
  // must free it.
  if (EFI_ERROR(Status) || !mChoiceMade) {
    if (gFileExplorerPrivate.ChosenPath != nullptr) {
      FreePool(gFileExplorerPrivate.ChosenPath);
    }
  } else {
    *File = gFileExplorerPrivate.ChosenPath;
  }
  // Either way the pointer no longer belongs to the explorer, so the global must not keep it.
  gFileExplorerPrivate.ChosenPath = nullptr;
  return Status;
}
