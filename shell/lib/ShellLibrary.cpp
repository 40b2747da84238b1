// The shell library's binding to the shell protocols and its file operations through them.
//
// Only the shell's own protocols are bound; the older shell's environment and interface
// protocols are not looked for, so binding without a shell protocol gives EFI_NOT_FOUND.
#include "shell/lib/ShellLib.h"

#include "Protocol/SimpleFileSystem.h"
#include "Protocol/UnicodeCollation.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellPath.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

// Binds the running command to the shell protocols and passes file, list, environment and
// directory calls on to them. ShellLibraryInit releases the old binding and makes a new one, which
// also fills FileFunctionMap. The simple handle operations go through that table, the rest use
// gEfiShellProtocol directly, and both refuse to work while their pointer is NULL. List calls
// share FileListAdd, and the presence check and the conditional delete are built on top of them.
constinit EFI_SHELL_PROTOCOL *gEfiShellProtocol = nullptr;
// May stay NULL after a successful bind, so a user of the parameters has to check it.
constinit EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol = nullptr;
constinit SHELL_FILE_OPS FileFunctionMap = {};

namespace {

// The image is both the handle searched and the agent opening it, so ShellLibraryRelease must
// close with the same pair.
VOID *OpenOnImage(EFI_HANDLE ImageHandle, const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, Guid, &Interface, ImageHandle, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? nullptr : Interface;
}

// Opening such a name succeeds without any attributes being set, even in create mode.
BOOLEAN IsNulName(const CHAR16 *FileName) {
  return ShellCommandCompareNames(FileName, u"NUL") == 0 ||
         ShellCommandCompareNames(FileName, u"NULL") == 0;
}

// Sets the attributes of a file just opened in create mode.
[[nodiscard]] EFI_STATUS SetCreatedAttributes(SHELL_FILE_HANDLE FileHandle, UINT64 Attributes) {
  EFI_FILE_INFO *FileInfo = FileFunctionMap.GetFileInfo(FileHandle);
  // clang-format off
  ASSERT(FileInfo != ((void *) 0));
  // clang-format on
  if (FileInfo == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The whole record is read, changed in this one field and written back, so size, times and name
  // keep their values.
  FileInfo->Attribute = Attributes;
  EFI_STATUS Status = FileFunctionMap.SetFileInfo(FileHandle, FileInfo);
  FreePool(FileInfo);
  return Status;
}

// Creates the directory that would hold FileName, when the name has one.
VOID CreateParentDirectory(const CHAR16 *FileName) {
  // Works on a copy because the path functions below edit the text in place.
  auto *Parent = (CHAR16 *)AllocatePoolCopy(StrSize(FileName), FileName);
  if (Parent == nullptr) {
    return;
  }
  PathNormalize(Parent);
  if (PathDropLastItem(Parent)) {
    SHELL_FILE_HANDLE Directory = nullptr;
    // A failure is ignored here: if the directory is really missing, the caller's open fails and
    // reports it.
    if (!EFI_ERROR(ShellFileCreateDirectory(Parent, &Directory))) {
      (VOID) FileFunctionMap.CloseFile(Directory);
    }
  }
  FreePool(Parent);
}

}  // namespace

VOID ShellLibConstructor() {
  gEfiShellProtocol = nullptr;
  gEfiShellParametersProtocol = nullptr;
}

EFI_STATUS ShellLibraryInit() {
  // The release must come first, because ShellLibraryBind keeps pointers that are already set and
  // would leave the parameters of an earlier command in place.
  EFI_STATUS Status = ShellLibraryRelease(gImageHandle);
  ASSERT_EFI_ERROR(Status);
  return ShellLibraryBind(gImageHandle);
}

EFI_STATUS ShellLibraryBind(EFI_HANDLE ImageHandle) {
  if (gEfiShellProtocol == nullptr) {
    gEfiShellProtocol = (EFI_SHELL_PROTOCOL *)OpenOnImage(ImageHandle, &gEfiShellProtocolGuid);
    if (gEfiShellProtocol == nullptr) {
      VOID *Interface = nullptr;
      // The shell protocol need not sit on this image's handle, so any instance in the system will
      // do as a second choice.
      if (!EFI_ERROR(gBS->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &Interface))) {
        gEfiShellProtocol = (EFI_SHELL_PROTOCOL *)Interface;
      }
    }
  }
  // Parameters belong to one image, so there is no search elsewhere: another image's would hold
  // the wrong arguments. Their absence does not fail the bind.
  if (gEfiShellParametersProtocol == nullptr) {
    gEfiShellParametersProtocol =
        (EFI_SHELL_PARAMETERS_PROTOCOL *)OpenOnImage(ImageHandle, &gEfiShellParametersProtocolGuid);
  }
  if (gEfiShellProtocol == nullptr) {
    return EFI_NOT_FOUND;
  }
  // All members are set together, so each wrapper below needs to test only the one it calls.
  FileFunctionMap = {
      gEfiShellProtocol->GetFileInfo,     gEfiShellProtocol->SetFileInfo,
      gEfiShellProtocol->ReadFile,        gEfiShellProtocol->WriteFile,
      gEfiShellProtocol->CloseFile,       gEfiShellProtocol->DeleteFile,
      gEfiShellProtocol->GetFilePosition, gEfiShellProtocol->SetFilePosition,
      gEfiShellProtocol->FlushFile,       gEfiShellProtocol->GetFileSize,
  };
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibraryRelease(EFI_HANDLE ImageHandle) {
  // The pointer is cleared only when the close succeeds. Otherwise it stays set and the next bind
  // goes on using it.
  if (gEfiShellProtocol != nullptr &&
      !EFI_ERROR(gBS->CloseProtocol(ImageHandle, &gEfiShellProtocolGuid, ImageHandle, nullptr))) {
    gEfiShellProtocol = nullptr;
  }
  if (gEfiShellParametersProtocol != nullptr &&
      !EFI_ERROR(gBS->CloseProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, ImageHandle,
                                    nullptr))) {
    gEfiShellParametersProtocol = nullptr;
  }
  return EFI_SUCCESS;
}

// Opens through the shell, with extra steps in create mode: a directory goes to
// ShellFileCreateDirectory, while a file gets its parent directory first and its attributes after
// the open. The caller owns a handle only on EFI_SUCCESS; the later failures close it before
// returning.
EFI_STATUS ShellFileOpenByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                               UINT64 OpenMode, UINT64 Attributes) {
  // clang-format off
  ASSERT(FileName != ((void *) 0));
  // clang-format on
  if (FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create) {
    if ((Attributes & EFI_FILE_DIRECTORY) != 0) {
      return ShellFileCreateDirectory(FileName, FileHandle);
    }
    // Only the immediate parent: a deeper missing directory still fails the open below.
    CreateParentDirectory(FileName);
  }
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(FileName, FileHandle, OpenMode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The collation the shell chose is the one every name comparison uses.
  if (ShellCommandUnicodeCollation() == nullptr) {
    (VOID) gEfiShellProtocol->CloseFile(*FileHandle);
    return EFI_UNSUPPORTED;
  }
  // Must come before the attribute step, which needs a file information record to change.
  if (IsNulName(FileName)) {
    return EFI_SUCCESS;
  }
  // OpenFileByName takes no attributes, so they are set afterwards. This also applies to a file
  // that already existed: its attributes are replaced.
  if (Create) {
    Status = SetCreatedAttributes(*FileHandle, Attributes);
    if (EFI_ERROR(Status)) {
      (VOID) gEfiShellProtocol->CloseFile(*FileHandle);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellFileCreateDirectory(const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle) {
  if (gEfiShellProtocol != nullptr) {
    return gEfiShellProtocol->CreateFile(DirectoryName, EFI_FILE_DIRECTORY, FileHandle);
  }
  // Reached only when no protocol is bound. ShellFileOpenByName then returns EFI_UNSUPPORTED
  // before it could call back here, so the two do not recurse.
  return ShellFileOpenByName(DirectoryName, FileHandle,
                             EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                             EFI_FILE_DIRECTORY);
}

// The table is empty until the first bind; calls before it are refused.
EFI_FILE_INFO *ShellFileGetInfo(SHELL_FILE_HANDLE FileHandle) {
  return FileFunctionMap.GetFileInfo == nullptr ? nullptr : FileFunctionMap.GetFileInfo(FileHandle);
}

// *ReadSize holds the buffer size on entry and the bytes read on return; 0 with success means the
// end of the file.
EFI_STATUS ShellFileRead(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  return FileFunctionMap.ReadFile == nullptr
             ? EFI_UNSUPPORTED
             : FileFunctionMap.ReadFile(FileHandle, ReadSize, Buffer);
}

EFI_STATUS ShellFileWrite(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  return FileFunctionMap.WriteFile == nullptr
             ? EFI_UNSUPPORTED
             : FileFunctionMap.WriteFile(FileHandle, BufferSize, Buffer);
}

EFI_STATUS ShellFileGetSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return FileFunctionMap.GetFileSize == nullptr ? EFI_UNSUPPORTED
                                                : FileFunctionMap.GetFileSize(FileHandle, Size);
}

EFI_STATUS ShellFileRewind(SHELL_FILE_HANDLE FileHandle) {
  return FileFunctionMap.SetFilePosition == nullptr
             ? EFI_UNSUPPORTED
             : FileFunctionMap.SetFilePosition(FileHandle, 0);
}

// Takes the address of the handle but does not clear it, so the caller must not use the handle
// again after a successful close.
EFI_STATUS ShellFileClose(SHELL_FILE_HANDLE *FileHandle) {
  return FileFunctionMap.CloseFile == nullptr ? EFI_UNSUPPORTED
                                              : FileFunctionMap.CloseFile(*FileHandle);
}

EFI_STATUS ShellFileDelete(SHELL_FILE_HANDLE *FileHandle) {
  return FileFunctionMap.DeleteFile == nullptr ? EFI_UNSUPPORTED
                                               : FileFunctionMap.DeleteFile(*FileHandle);
}

// FALSE also stands for every failure, so a read loop must check its read status too and not rely
// on this alone.
BOOLEAN ShellFileAtEnd(SHELL_FILE_HANDLE Handle) {
  // clang-format off
  ASSERT(Handle != ((void *) 0));
  // clang-format on
  if (Handle == nullptr || gEfiShellProtocol == nullptr) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR(gEfiShellProtocol->GetFilePosition(Handle, &Position))) {
    return FALSE;
  }
  // The position is saved before this call and put back right after it, ahead of any return that
  // follows.
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Handle);
  (VOID) gEfiShellProtocol->SetFilePosition(Handle, Position);
  if (Info == nullptr) {
    return FALSE;
  }
  // Byte offsets are compared: in a 10-byte file position 10 gives TRUE and position 9 gives
  // FALSE.
  BOOLEAN AtEnd = Position == Info->FileSize;
  FreePool(Info);
  return AtEnd;
}

EFI_STATUS ShellFileIsPresent(const CHAR16 *Name) {
  // clang-format off
  ASSERT(Name != ((void *) 0));
  // clang-format on
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  // Presence is tested by really opening what Name matches, so a file that cannot be opened may
  // count as absent. The list made for the test is freed again.
  EFI_STATUS Status = ShellFileListOpen(Name, EFI_FILE_MODE_READ, &List);
  if (List != nullptr) {
    (VOID) ShellFileListFree(&List);
  }
  return Status;
}

EFI_STATUS ShellFileDeleteIfPresent(const CHAR16 *Name) {
  // Any error from the check, not just EFI_NOT_FOUND, is taken as nothing to delete.
  if (EFI_ERROR(ShellFileIsPresent(Name))) {
    return EFI_SUCCESS;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellFileOpenByName(
      Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // DeleteFile closes the handle as well, so no close follows, even when the deletion fails.
  return ShellFileDelete(&Handle);
}

namespace {

// Adds what Arg matches to *ListHead: opened in OpenMode, or only found when Open is FALSE.
[[nodiscard]] EFI_STATUS FileListAdd(const CHAR16 *Arg, BOOLEAN Open, UINT64 OpenMode,
                                     EFI_SHELL_FILE_INFO **ListHead) {
  // clang-format off
  ASSERT(Arg != ((void *) 0));
  // clang-format on
  if (Arg == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Pool memory from here on; each return below has to free it.
  CHAR16 *Unquoted = nullptr;
  EFI_STATUS Status = StrCopyUnquoted(&Unquoted, Arg);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (gEfiShellProtocol == nullptr) {
    FreePool(Unquoted);
    return EFI_UNSUPPORTED;
  }
  // The head is a zeroed record of which only Link is used. A list passed in is extended, so a
  // command can gather the matches of several arguments in one list.
  if (*ListHead == nullptr) {
    *ListHead = (EFI_SHELL_FILE_INFO *)AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO));
    if (*ListHead == nullptr) {
      FreePool(Unquoted);
      return EFI_OUT_OF_RESOURCES;
    }
    InitListHead(&(*ListHead)->Link);
  }
  Status = Open ? gEfiShellProtocol->OpenFileList(Unquoted, OpenMode, ListHead)
                : gEfiShellProtocol->FindFiles(Unquoted, ListHead);
  // Runs even after a failed search, since the list may hold matches from earlier calls. Its
  // status counts only if the search itself succeeded.
  EFI_STATUS DuplicateStatus = gEfiShellProtocol->RemoveDupInFileList(ListHead);
  if (!EFI_ERROR(Status)) {
    Status = DuplicateStatus;
  }
  // An empty list overrides whatever status came before. If earlier calls left entries, the list
  // survives and the failed search still reports its own status.
  if (*ListHead != nullptr && IsListEmpty(&(*ListHead)->Link)) {
    FreePool(*ListHead);
    *ListHead = nullptr;
    Status = EFI_NOT_FOUND;
  }
  FreePool(Unquoted);
  return Status;
}

}  // namespace

EFI_STATUS ShellFileListOpen(const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead) {
  return FileListAdd(Arg, TRUE, OpenMode, ListHead);
}

EFI_STATUS ShellFileListFind(const CHAR16 *Arg, EFI_SHELL_FILE_INFO **ListHead) {
  // The mode 0 is a filler: FindFiles takes none.
  return FileListAdd(Arg, FALSE, 0, ListHead);
}

EFI_STATUS ShellFileListFree(EFI_SHELL_FILE_INFO **ListHead) {
  if (gEfiShellProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return gEfiShellProtocol->FreeFileList(ListHead);
}

EFI_STATUS StrCopyUnquoted(CHAR16 **Destination, const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Quotes can only shorten the text, so a copy of the original size is large enough.
  auto *Copy = (CHAR16 *)AllocatePoolCopy(StrSize(String), String);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // After a quote is removed the walk steps over the character moved into its place.
  for (CHAR16 *Walk = Copy; *Walk != u'\0'; Walk++) {
    if (*Walk == u'"') {
      // Source and target overlap by design, and the size includes the NUL, so the rest of the
      // text moves down one place still terminated.
      CopyMem(Walk, Walk + 1, StrSize(Walk + 1));
      // When the removed quote was the last character, Walk now stands on the NUL; the loop's
      // increment would step past the end of the string.
      if (*Walk == u'\0') {
        break;
      }
    }
  }
  *Destination = Copy;
  return EFI_SUCCESS;
}

const CHAR16 *ShellEnvGet(const CHAR16 *EnvKey) {
  // NULL can mean an unset variable or no bound shell; the result does not tell them apart.
  return gEfiShellProtocol == nullptr ? nullptr : gEfiShellProtocol->GetEnv(EnvKey);
}

const CHAR16 *ShellCurDirGet(const CHAR16 *DeviceName) {
  return gEfiShellProtocol == nullptr ? nullptr : gEfiShellProtocol->GetCurDir(DeviceName);
}
