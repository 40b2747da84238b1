// A file's content replaced through a new file that is renamed over the old one.
#include "shell/UefiShellDebug1CommandsLib/FileReplace.h"

#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/lib/ShellLib.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

constexpr UINTN kTemporaryTries = 100;

// The name after the last '\' or ':'.
const CHAR16 *LeafOf(const CHAR16 *Name) {
  const CHAR16 *Leaf = Name;
  for (const CHAR16 *Char = Name; *Char != u'\0'; Char++) {
    if (*Char == u'\\' || *Char == u':') {
      Leaf = Char + 1;
    }
  }
  return Leaf;
}

// A name beside Name that no file has yet, in new pool memory.
CHAR16 *FreeNameBeside(const CHAR16 *Name) {
  UINTN Size = StrSize(Name) + 16 * sizeof(CHAR16);
  auto *Candidate = (CHAR16 *)AllocateZeroedPool(Size);
  for (UINTN Try = 0; Candidate != nullptr && Try < kTemporaryTries; Try++) {
    (VOID) UnicodeBufferPrint(Candidate, Size, u"%s.%u~", Name, (UINT32)Try);
    if (ShellFileIsPresent(Candidate) == EFI_NOT_FOUND) {
      return Candidate;
    }
  }
  Debug1FreePool(Candidate);
  return nullptr;
}

[[nodiscard]] EFI_STATUS RenameTo(SHELL_FILE_HANDLE Handle, const CHAR16 *Leaf) {
  EFI_FILE_INFO *Info = ShellFileGetInfo(Handle);
  if (Info == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINTN NameSize = StrSize(Leaf);
  auto *Renamed = (EFI_FILE_INFO *)AllocateZeroedPool(SIZE_OF_EFI_FILE_INFO + NameSize);
  if (Renamed == nullptr) {
    Debug1FreePool(Info);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
  CopyMem(Renamed->FileName, Leaf, NameSize);
  Renamed->Size = SIZE_OF_EFI_FILE_INFO + NameSize;
  EFI_STATUS Status = FileFunctionMap.SetFileInfo(Handle, Renamed);
  Debug1FreePool(Renamed);
  Debug1FreePool(Info);
  return Status;
}

struct BYTES {
  const VOID *Data;
  UINTN Size;
};

[[nodiscard]] EFI_STATUS WriteBytes(SHELL_FILE_HANDLE File, VOID *Context) {
  auto *Bytes = (BYTES *)Context;
  UINTN Written = Bytes->Size;
  EFI_STATUS Status = ShellFileWrite(File, &Written, (VOID *)Bytes->Data);
  return !EFI_ERROR(Status) && Written != Bytes->Size ? EFI_DEVICE_ERROR : Status;
}

}  // namespace

EFI_STATUS Debug1ReplaceFile(const CHAR16 *Name, const VOID *Data, UINTN Size) {
  BYTES Bytes = {Data, Size};
  DEBUG1_REPLACE_STEP Step = ReplaceStepCreate;
  return Debug1ReplaceFileBy(Name, 0, WriteBytes, &Bytes, &Step);
}

EFI_STATUS Debug1ReplaceFileBy(const CHAR16 *Name, UINT64 Attributes, DEBUG1_CONTENT_WRITER Write,
                               VOID *Context, DEBUG1_REPLACE_STEP *FailedStep) {
  *FailedStep = ReplaceStepCreate;
  SHELL_FILE_HANDLE Old = nullptr;
  BOOLEAN Exists =
      !EFI_ERROR(ShellFileOpenByName(Name, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0));
  // A file that is there but cannot be written (read-only) is not replaced either.
  if (!Exists && ShellFileIsPresent(Name) == EFI_SUCCESS) {
    return EFI_ACCESS_DENIED;
  }
  // The new file takes the old one's own name: a name typed in another case names the same file
  // on a volume that ignores case, and must not rename it.
  CHAR16 *OldLeaf = nullptr;
  if (Exists) {
    EFI_FILE_INFO *Info = ShellFileGetInfo(Old);
    BOOLEAN Directory = Info == nullptr || (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    if (!Directory) {
      OldLeaf = (CHAR16 *)AllocatePoolCopy(StrSize(Info->FileName), Info->FileName);
    }
    Debug1FreePool(Info);
    if (Directory) {
      (VOID) ShellFileClose(&Old);
      return EFI_ACCESS_DENIED;
    }
  }
  CHAR16 *Temporary = FreeNameBeside(Name);
  SHELL_FILE_HANDLE New = nullptr;
  EFI_STATUS Status =
      Temporary == nullptr
          ? EFI_OUT_OF_RESOURCES
          : ShellFileOpenByName(Temporary, &New,
                                EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                Attributes);
  if (!EFI_ERROR(Status)) {
    *FailedStep = ReplaceStepWrite;
    Status = Write(New, Context);
    if (!EFI_ERROR(Status)) {
      Status = FileFunctionMap.FlushFile(New);
    }
    // The old file goes only once the new one holds everything.
    if (!EFI_ERROR(Status) && Exists) {
      *FailedStep = ReplaceStepSwap;
      Status = ShellFileDelete(&Old);
      Exists = FALSE;
      if (Status == EFI_WARN_DELETE_FAILURE) {
        Status = EFI_ACCESS_DENIED;
      }
    }
    if (EFI_ERROR(Status)) {
      (VOID) ShellFileDelete(&New);
    } else {
      // Should the rename fail, the new content stays under the new file's name.
      Status = RenameTo(New, OldLeaf != nullptr && OldLeaf[0] != u'\0' ? OldLeaf : LeafOf(Name));
      (VOID) ShellFileClose(&New);
    }
  }
  if (Exists) {
    (VOID) ShellFileClose(&Old);
  }
  Debug1FreePool(Temporary);
  Debug1FreePool(OldLeaf);
  return Status;
}
