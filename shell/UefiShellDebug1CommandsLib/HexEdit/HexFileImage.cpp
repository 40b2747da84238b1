// The buffer image over a file of a shell file system. A file is stored through a new file
// beside it that replaces the old one only once it is written whole, so a full volume or a
// failed write never costs the old content.
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/FileReplace.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexSources.h"
#include "shell/UefiShellDebug1CommandsLib/HexEdit/HexStatus.h"
#include "shell/lib/ShellCommandLibState.h"
#include "shell/lib/ShellLib.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// The content of the file Name into *Bytes (pool, at least one byte), its size into *Size.
[[nodiscard]] EFI_STATUS ReadWholeFile(const CHAR16 *Name, UINT8 **Bytes, UINTN *Size,
                                       BOOLEAN *ReadOnly) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    // A new file: make sure it could be made, and leave nothing behind.
    Status = ShellFileOpenByName(
        Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = ShellFileDelete(&Handle);
    if (Status == EFI_WARN_DELETE_FAILURE) {
      Status = EFI_ACCESS_DENIED;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *ReadOnly = FALSE;
    *Size = 0;
    *Bytes = (UINT8 *)AllocateZeroedPool(1);
    return *Bytes == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Handle == nullptr) {
    return EFI_LOAD_ERROR;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
  if (Info == nullptr || (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Debug1FreePool(Info);
    (VOID) ShellFileClose(&Handle);
    return Info == nullptr ? EFI_LOAD_ERROR : EFI_INVALID_PARAMETER;
  }
  *ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  UINT64 FileSize = Info->FileSize;
  FreePool(Info);
  *Bytes = FileSize >= (UINTN)-1 ? nullptr : (UINT8 *)AllocateZeroedPool((UINTN)FileSize + 1);
  if (*Bytes == nullptr) {
    (VOID) ShellFileClose(&Handle);
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = (UINTN)FileSize;
  Status = ShellFileRead(Handle, Size, *Bytes);
  (VOID) ShellFileClose(&Handle);
  if (EFI_ERROR(Status)) {
    FreePool(*Bytes);
    *Bytes = nullptr;
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

// TRUE when Name opens as a directory.
BOOLEAN IsDirectory(const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0)) || Handle == nullptr) {
    return FALSE;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
  BOOLEAN Directory = Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  Debug1FreePool(Info);
  (VOID) ShellFileClose(&Handle);
  return Directory;
}

BOOLEAN SameNameIgnoringCase(const CHAR16 *First, const CHAR16 *Second) {
  return gUnicodeCollation != nullptr &&
         gUnicodeCollation->StriColl(gUnicodeCollation, (CHAR16 *)First, (CHAR16 *)Second) == 0;
}

}  // namespace

EFI_STATUS FileImageSetName(const CHAR16 *Name) {
  if (FileImage.FileName != nullptr && StrCompare(FileImage.FileName, Name) == 0) {
    return EFI_SUCCESS;
  }
  Debug1FreePool(FileImage.FileName);
  FileImage.FileName = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  return FileImage.FileName == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS FileImageLoad(const CHAR16 *FileName, BOOLEAN Recover) {
  UINT8 *Bytes = nullptr;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = FileName == nullptr ? EFI_INVALID_PARAMETER
                                          : ReadWholeFile(FileName, &Bytes, &Size, &ReadOnly);
  if (EFI_ERROR(Status)) {
    (VOID)
        HexStatusPrint(u"Read error on file %s: %r", FileName == nullptr ? u"" : FileName, Status);
    return Status;
  }
  FileImage.Size = Size;
  FileImage.ReadOnly = ReadOnly;
  Status = FileImageSetName(FileName);
  if (!EFI_ERROR(Status)) {
    Status = BufferImageFreeLines();
  }
  if (!EFI_ERROR(Status)) {
    Status = BufferImageFromBytes(Bytes, Size);
  }
  FreePool(Bytes);
  if (EFI_ERROR(Status)) {
    (VOID) HexStatusText(u"Error parsing file.");
    return Status;
  }
  Status = BufferImageLoadDone(HexSourceFile, Recover);
  if (EFI_ERROR(Status)) {
    (VOID) HexStatusPrint(u"Read error on file %s: %r", FileName, Status);
  }
  return Status;
}

EFI_STATUS FileImageSave(const CHAR16 *FileName) {
  BOOLEAN SameFile = FileImage.FileName != nullptr &&
                     StrCompare(FileName, FileImage.FileName) == 0 &&
                     ShellFileIsPresent(FileName) == EFI_SUCCESS && !IsDirectory(FileName);
  if (SameFile) {
    if (!BufferImage.Modified) {
      return EFI_SUCCESS;
    }
    // A failure, not a success: leaving after "save" must not lose the changes.
    if (FileImage.ReadOnly) {
      (VOID) HexStatusText(u"Read Only File Can Not Be Saved");
      return EFI_ACCESS_DENIED;
    }
  }
  if (IsDirectory(FileName)) {
    (VOID) HexStatusText(u"Directory Can Not Be Saved");
    return EFI_LOAD_ERROR;
  }
  UINTN Size = BufferImageTotalSize();
  auto *Bytes = (UINT8 *)AllocateZeroedPool(Size + 1);
  if (Bytes == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BufferImageToBytes(Bytes, Size);
  // Any failure here leaves the old file as it was and the editor running with its bytes.
  EFI_STATUS Status = Debug1ReplaceFile(FileName, Bytes, Size);
  FreePool(Bytes);
  if (EFI_ERROR(Status)) {
    (VOID) HexStatusText(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  BufferImage.Modified = FALSE;
  if (EFI_ERROR(HexStatusPrint(u"%d Lines Written", (int)BufferImage.LineCount))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (FileImage.FileName == nullptr || !SameNameIgnoringCase(FileName, FileImage.FileName)) {
    if (EFI_ERROR(FileImageSetName(FileName))) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  FileImage.ReadOnly = FALSE;
  return EFI_SUCCESS;
}
