// What the user does on the explorer's page: entering a volume or directory (a new view),
// choosing a file, and typing the name of a new file or folder.
#include "Guid/FileInfo.h"
#include "setup/file-explorer/FileExplorerPrivate.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/base/print/Print.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

constinit CHAR16 PendingFileName[FILE_EXPLORER_NAME_LENGTH + 1] = {};
constinit CHAR16 PendingFolderName[FILE_EXPLORER_NAME_LENGTH + 1] = {};
constinit EFI_HANDLE mCurrentVolume = nullptr;
constinit CHAR16 *mCurrentDirectoryName = nullptr;
constinit EFI_FILE_HANDLE mViewDirectory = nullptr;
constinit BOOLEAN mChoiceMade = FALSE;
constinit EFI_STATUS mExplorerError = EFI_SUCCESS;

namespace {

// The directory information buffer of a view's two passes.
constexpr UINTN kDirectoryInfoSize = 1112;

// TRUE when the view lists the file: no filter, no extension (no dot, or only a leading one),
// or a lower-cased extension that occurs in the filter.
BOOLEAN FileTypeMatches(const CHAR16 *FileName) {
  const CHAR16 *FileType = gFileExplorerPrivate.FileType;
  if (FileType == nullptr) {
    return TRUE;
  }
  const CHAR16 *LastDot = nullptr;
  for (const CHAR16 *Char = FileName; *Char != 0; Char++) {
    if (*Char == u'.') {
      LastDot = Char;
    }
  }
  if (LastDot == nullptr || LastDot == FileName) {
    return TRUE;
  }
  CHAR16 *Extension = FileExplorerStrDup(LastDot);
  if (Extension == nullptr) {
    return FALSE;
  }
  FileExplorerStrLower(Extension);
  BOOLEAN Matches = StrStr(FileType, Extension) != nullptr;
  FreePool(Extension);
  return Matches;
}

// One entry of the view for a directory item.
[[nodiscard]] EFI_STATUS AddItemEntry(FE_MENU *Menu, const FE_FILE_CONTEXT *Parent,
                                      EFI_FILE_HANDLE Dir, const EFI_FILE_INFO *Info) {
  FE_MENU_ENTRY *MenuEntry = FileExplorerCreateMenuEntry();
  if (MenuEntry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FE_FILE_CONTEXT *FileContext = MenuEntry->FileContext;
  FileContext->VolumeHandle = Parent->VolumeHandle;
  FileContext->OpenFile = Dir;
  FileContext->IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  FileContext->FileName = FileExplorerAppendPath(Parent->FileName, Info->FileName);
  if (FileContext->FileName == nullptr) {
    FileExplorerDestroyMenuEntry(MenuEntry);
    return EFI_OUT_OF_RESOURCES;
  }
  FileContext->DevicePath = CreateFileDevicePath(FileContext->VolumeHandle, FileContext->FileName);
  UINTN Size = StrSize(Info->FileName) + 2 * sizeof(CHAR16);
  MenuEntry->DisplayString = (CHAR16 *)AllocatePool(Size);
  if (FileContext->DevicePath == nullptr || MenuEntry->DisplayString == nullptr) {
    FileExplorerDestroyMenuEntry(MenuEntry);
    return EFI_OUT_OF_RESOURCES;
  }
  (VOID) UnicodeBufferPrint(MenuEntry->DisplayString, Size,
                            FileContext->IsDirectory ? u"<%s>" : u"%s", Info->FileName);
  MenuEntry->DisplayStringToken =
      HiiSetStringById(gFileExplorerPrivate.FeHiiHandle, 0, MenuEntry->DisplayString);
  InsertNodeAtTail(&Menu->Head, &MenuEntry->Link);
  Menu->MenuNumber++;
  return EFI_SUCCESS;
}

// Fills Menu from Dir: directories first, then the files the filter takes.
[[nodiscard]] EFI_STATUS ListDirectory(FE_MENU *Menu, const FE_FILE_CONTEXT *Parent,
                                       EFI_FILE_HANDLE Dir) {
  auto *Info = (EFI_FILE_INFO *)AllocateZeroedPool(kDirectoryInfoSize);
  if (Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (int Pass = 0; Pass < 2 && !EFI_ERROR(Status); Pass++) {
    BOOLEAN WantDirectories = Pass == 0;
    Status = Dir->SetPosition(Dir, 0);
    while (!EFI_ERROR(Status)) {
      UINTN Size = kDirectoryInfoSize;
      Status = Dir->Read(Dir, &Size, Info);
      if (EFI_ERROR(Status) || Size == 0) {
        break;
      }
      BOOLEAN IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      if (IsDirectory != WantDirectories || (!IsDirectory && !FileTypeMatches(Info->FileName))) {
        continue;
      }
      Status = AddItemEntry(Menu, Parent, Dir, Info);
    }
  }
  FreePool(Info);
  return Status;
}

// Takes the typed name into Pending; a name longer than the form allows is refused, not cut.
[[nodiscard]] EFI_STATUS TakeTypedName(EFI_STRING_ID StringId, CHAR16 *Pending) {
  CHAR16 *Typed = HiiGetStringById(gFileExplorerPrivate.FeHiiHandle, StringId);
  if (Typed == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Pending[0] = 0;
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (StrnLenS(Typed, FILE_EXPLORER_NAME_LENGTH + 1) <= FILE_EXPLORER_NAME_LENGTH) {
    Status = StrCpyS(Pending, FILE_EXPLORER_NAME_LENGTH + 1, Typed);
  }
  FreePool(Typed);
  return Status;
}

// Creates the pending item and ends the run with it, or with the failure and no result.
VOID CreatePending(CHAR16 *Pending, BOOLEAN IsFile) {
  if (Pending[0] == 0) {
    return;
  }
  EFI_STATUS Status = FileExplorerCreateNewItem(Pending, IsFile);
  Pending[0] = 0;
  if (EFI_ERROR(Status)) {
    mExplorerError = Status;
    if (gFileExplorerPrivate.ChosenPath != nullptr) {
      FreePool(gFileExplorerPrivate.ChosenPath);
      gFileExplorerPrivate.ChosenPath = nullptr;
    }
    return;
  }
  mChoiceMade = TRUE;
}

}  // namespace

VOID FileExplorerSelectEntry(FE_MENU_ENTRY *MenuEntry) {
  if (gFileExplorerPrivate.ChosenPath != nullptr) {
    FreePool(gFileExplorerPrivate.ChosenPath);
  }
  gFileExplorerPrivate.ChosenPath = DuplicateDevicePath(MenuEntry->FileContext->DevicePath);
}

EFI_STATUS FileExplorerEnterDirectory(FE_MENU_ENTRY *MenuEntry) {
  FE_FILE_CONTEXT *FileContext = MenuEntry->FileContext;
  // The directory is opened and listed before the view is given up: one that cannot be read
  // leaves the view as it was, every entry on the page still there to choose.
  EFI_FILE_HANDLE Dir = nullptr;
  EFI_STATUS Status = FileContext->OpenFile->Open(FileContext->OpenFile, &Dir,
                                                  FileContext->FileName, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FE_MENU Fresh = {FE_MENU_SIGNATURE, {}, 0};
  InitListHead(&Fresh.Head);
  CHAR16 *DirectoryName = FileExplorerStrDup(FileContext->FileName);
  Status =
      DirectoryName != nullptr ? ListDirectory(&Fresh, FileContext, Dir) : EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    FileExplorerFreeMenu(&Fresh);
    if (DirectoryName != nullptr) {
      FreePool(DirectoryName);
    }
    (VOID) Dir->Close(Dir);
    return Status;
  }

  FE_MENU *Menu = gFileExplorerPrivate.CurrentMenu;
  RemoveListNode(&MenuEntry->Link);
  FileExplorerFreeMenu(Menu);
  while (!IsListEmpty(&Fresh.Head)) {
    LIST_LINK *Link = GetFirstNode(&Fresh.Head);
    RemoveListNode(Link);
    InsertNodeAtTail(&Menu->Head, Link);
  }
  Menu->MenuNumber = Fresh.MenuNumber;
  EFI_FILE_HANDLE Listed = mViewDirectory;
  mViewDirectory = Dir;
  if (mCurrentDirectoryName != nullptr) {
    FreePool(mCurrentDirectoryName);
  }
  mCurrentDirectoryName = DirectoryName;
  mCurrentVolume = FileContext->VolumeHandle;
  FileExplorerUpdatePage();
  // The entered entry may belong to the view just left: its handle goes after its last use.
  FileExplorerDestroyMenuEntry(MenuEntry);
  if (Listed != nullptr) {
    (VOID) Listed->Close(Listed);
  }
  return EFI_SUCCESS;
}

EFI_STATUS FileExplorerCreateNewItem(const CHAR16 *Name, BOOLEAN IsFile) {
  // The item goes into the directory the view lists, through its open handle.
  if (mViewDirectory == nullptr) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *FullName = FileExplorerAppendPath(mCurrentDirectoryName, Name);
  if (FullName == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_HANDLE NewHandle = nullptr;
  EFI_STATUS Status =
      mViewDirectory->Open(mViewDirectory, &NewHandle, (CHAR16 *)Name,
                           EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                           IsFile ? 0 : EFI_FILE_DIRECTORY);
  if (!EFI_ERROR(Status)) {
    (VOID) NewHandle->Close(NewHandle);
    EFI_DEVICE_PATH_PROTOCOL *Created = CreateFileDevicePath(mCurrentVolume, FullName);
    if (Created == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      if (gFileExplorerPrivate.ChosenPath != nullptr) {
        FreePool(gFileExplorerPrivate.ChosenPath);
      }
      gFileExplorerPrivate.ChosenPath = Created;
    }
  }
  FreePool(FullName);
  return Status;
}

EFI_STATUS EFIAPI FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                       EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                       UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    FE_MENU_ENTRY *MenuEntry = FileExplorerEntryOfQuestion(QuestionId);
    if (MenuEntry == nullptr) {
      return EFI_SUCCESS;
    }
    FileExplorerSelectEntry(MenuEntry);
    if (MenuEntry->FileContext->IsDirectory) {
      return FileExplorerEnterDirectory(MenuEntry);
    }
    return EFI_SUCCESS;
  }

  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (QuestionId) {
    case KEY_VALUE_INPUT_FILE_NAME:
      return TakeTypedName(Value->string, PendingFileName);
    case KEY_VALUE_CREATE_FILE_AND_EXIT:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      CreatePending(PendingFileName, TRUE);
      break;
    case KEY_VALUE_NO_CREATE_FILE_AND_EXIT:
      PendingFileName[0] = 0;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      break;
    case KEY_VALUE_INPUT_FOLDER_NAME:
      return TakeTypedName(Value->string, PendingFolderName);
    case KEY_VALUE_CREATE_FOLDER_AND_EXIT:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      CreatePending(PendingFolderName, FALSE);
      break;
    case KEY_VALUE_NO_CREATE_FOLDER_AND_EXIT:
      PendingFolderName[0] = 0;
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      break;
    default: {
      // Directories are entered, not chosen; an id of an earlier view names nothing.
      FE_MENU_ENTRY *MenuEntry = FileExplorerEntryOfQuestion(QuestionId);
      if (MenuEntry == nullptr || MenuEntry->FileContext->IsDirectory) {
        break;
      }
      FileExplorerSelectEntry(MenuEntry);
      if (gFileExplorerPrivate.ChosenPath != nullptr &&
          (gFileExplorerPrivate.ChosenHandler == nullptr ||
           gFileExplorerPrivate.ChosenHandler(gFileExplorerPrivate.ChosenPath))) {
        mChoiceMade = TRUE;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      }
      break;
    }
  }
  return EFI_SUCCESS;
}
