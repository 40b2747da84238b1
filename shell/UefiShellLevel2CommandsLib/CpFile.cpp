// The copier of one file or directory: the overwrite question, the tree walk, and the file copy
// that writes a temporary file beside the target and puts it in the target's place only once it
// is whole.
#include "Guid/FileInfo.h"
#include "Guid/FileSystemInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Cp.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/Memory.h"
#include "support/base/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Transfers are as large as the file, up to this; large transfers keep the per-call cost of the
// file protocol out of a big copy.
constexpr UINTN kCopyBufferMax = 0x400000;
constexpr UINTN kCopyBufferMin = 0x1000;
// Suffixes tried for the temporary names before the copy gives up.
constexpr UINTN kTemporaryTries = 100;

SHELL_STATUS Say(EFI_STRING_ID Id, SHELL_STATUS Result, const CHAR16 *CommandName,
                 const CHAR16 *Name = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, CommandName, Name);
  return Result;
}

SHELL_STATUS CodeOf(EFI_STATUS Status) { return (SHELL_STATUS)(Status & ~MAX_BIT); }

// Opens Name as it is written, never as a pattern.
SHELL_FILE_HANDLE OpenLiteral(const CHAR16 *Name, UINT64 Mode) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(gEfiShellProtocol->OpenFileByName(Name, &Handle, Mode))) {
    return nullptr;
  }
  return Handle;
}

BOOLEAN HandleIsDirectory(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Handle);
  BOOLEAN Directory = Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (Info != nullptr) {
    FreePool(Info);
  }
  return Directory;
}

// SHELL_SUCCESS to copy, *Skip for a "No"; SHELL_ABORTED when the copy must not happen.
SHELL_STATUS AskOverwrite(COPY_ANSWER *Answer, BOOLEAN Quiet, BOOLEAN *Skip) {
  *Skip = FALSE;
  if (Quiet) {
    return SHELL_SUCCESS;
  }
  if (Answer != nullptr && *Answer != nullptr) {
    return **Answer == AnswerAll ? SHELL_SUCCESS : SHELL_ABORTED;
  }
  VOID *Response = nullptr;
  EFI_STATUS Status = ShellPromptUserStringId(PromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVER,
                                              gShellLevel2HiiHandle, &Response);
  PROMPT_ANSWER Given = AnswerNone;
  if (!EFI_ERROR(Status) && Response != nullptr) {
    Given = *(PROMPT_ANSWER *)Response;
  }
  if ((Given == AnswerAll || Given == AnswerCancel) && Answer != nullptr) {
    *Answer = (PROMPT_ANSWER *)Response;
    Response = nullptr;
  }
  if (Response != nullptr) {
    FreePool(Response);
  }
  switch (Given) {
    case AnswerNo:
      *Skip = TRUE;
      return SHELL_SUCCESS;
    case AnswerYes:
    case AnswerAll:
      return SHELL_SUCCESS;
    default:
      return SHELL_ABORTED;
  }
}

// The last component of Path: the text after its last '\' (or its ':').
const CHAR16 *LeafOf(const CHAR16 *Path) {
  const CHAR16 *Leaf = Path;
  for (const CHAR16 *Walk = Path; *Walk != u'\0'; Walk++) {
    if (*Walk == u'\\' || *Walk == u':') {
      Leaf = Walk + 1;
    }
  }
  return Leaf;
}

// A pool copy of Path + Suffix + a decimal number.
CHAR16 *NumberedName(const CHAR16 *Path, const CHAR16 *Suffix, UINTN Number) {
  CHAR16 Digits[8];
  UINTN Length = 0;
  do {
    Digits[Length++] = (CHAR16)(u'0' + Number % 10);
    Number /= 10;
  } while (Number != 0 && Length < 7);
  CHAR16 Text[8];
  for (UINTN Index = 0; Index < Length; Index++) {
    Text[Index] = Digits[Length - 1 - Index];
  }
  Text[Length] = u'\0';
  CHAR16 *Front = Level2Concat(Path, Suffix);
  CHAR16 *Result = Front == nullptr ? nullptr : Level2Concat(Front, Text);
  if (Front != nullptr) {
    FreePool(Front);
  }
  return Result;
}

// A pool name beside Path that nothing holds yet: Path + Suffix + a number.
CHAR16 *FreeNameBeside(const CHAR16 *Path, const CHAR16 *Suffix) {
  for (UINTN Number = 0; Number < kTemporaryTries; Number++) {
    CHAR16 *Name = NumberedName(Path, Suffix, Number);
    if (Name == nullptr) {
      return nullptr;
    }
    SHELL_FILE_HANDLE Holder = OpenLiteral(Name, EFI_FILE_MODE_READ);
    if (Holder == nullptr) {
      return Name;
    }
    (VOID) gEfiShellProtocol->CloseFile(Holder);
    FreePool(Name);
  }
  return nullptr;
}

// Gives the open file the name NewName in its own directory.
[[nodiscard]] EFI_STATUS RenameHandle(SHELL_FILE_HANDLE Handle, const CHAR16 *NewName) {
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Handle);
  if (Info == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(NewName);
  auto *Renamed = (EFI_FILE_INFO *)AllocateZeroedPool(Size);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Renamed != nullptr) {
    CopyMem(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
    Renamed->Size = Size;
    CopyMem(Renamed->FileName, NewName, StrSize(NewName));
    Status = gEfiShellProtocol->SetFileInfo(Handle, Renamed);
    FreePool(Renamed);
  }
  FreePool(Info);
  return Status;
}

// The free bytes of the volume that holds Target's directory; FALSE when they cannot be read.
BOOLEAN FreeSpaceBeside(const CHAR16 *Target, UINT64 *FreeSpace) {
  auto *Directory = (CHAR16 *)AllocatePoolCopy(StrSize(Target), Target);
  if (Directory == nullptr) {
    return FALSE;
  }
  BOOLEAN Known = FALSE;
  SHELL_FILE_HANDLE Handle =
      PathDropLastItem(Directory) ? OpenLiteral(Directory, EFI_FILE_MODE_READ) : nullptr;
  FreePool(Directory);
  if (Handle == nullptr) {
    return FALSE;
  }
  auto *File = (EFI_FILE_PROTOCOL *)Handle;
  EFI_GUID Type = gEfiFileSystemInfoGuid;
  UINTN Size = 0;
  if (File->GetInfo(File, &Type, &Size, nullptr) == EFI_BUFFER_TOO_SMALL &&
      Size >= SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    auto *Info = (EFI_FILE_SYSTEM_INFO *)AllocateZeroedPool(Size);
    if (Info != nullptr && !EFI_ERROR(File->GetInfo(File, &Type, &Size, Info))) {
      *FreeSpace = Info->FreeSpace;
      Known = TRUE;
    }
    if (Info != nullptr) {
      FreePool(Info);
    }
  }
  (VOID) gEfiShellProtocol->CloseFile(Handle);
  return Known;
}

// Reads Source to its end into Temporary; the failure reported.
SHELL_STATUS CopyContents(SHELL_FILE_HANDLE Source, SHELL_FILE_HANDLE Temporary, UINT8 *Buffer,
                          UINTN BufferSize, const CHAR16 *SourceName, const CHAR16 *TargetName,
                          const CHAR16 *CommandName) {
  for (;;) {
    UINTN Count = BufferSize;
    EFI_STATUS Status = gEfiShellProtocol->ReadFile(Source, &Count, Buffer);
    if (EFI_ERROR(Status)) {
      return Say(STR_GEN_READ_ERROR, CodeOf(Status), CommandName, SourceName);
    }
    if (Count != 0) {
      UINTN Written = Count;
      Status = gEfiShellProtocol->WriteFile(Temporary, &Written, Buffer);
      if (!EFI_ERROR(Status) && Written != Count) {
        Status = EFI_VOLUME_FULL;
      }
      if (EFI_ERROR(Status)) {
        return Say(STR_GEN_WRITE_ERROR, CodeOf(Status), CommandName, TargetName);
      }
    }
    if (Count < BufferSize) {
      return SHELL_SUCCESS;
    }
  }
}

// Puts the whole copy Temporary in Target's place. The old target is moved aside first and only
// deleted once the copy holds its name; when the copy cannot take the name the old one goes
// back.
SHELL_STATUS ReplaceTarget(SHELL_FILE_HANDLE Temporary, SHELL_FILE_HANDLE Old, const CHAR16 *Target,
                           const CHAR16 *CommandName) {
  CHAR16 *Aside = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Old != nullptr) {
    Aside = FreeNameBeside(Target, u".~old");
    Status = Aside == nullptr ? EFI_OUT_OF_RESOURCES : RenameHandle(Old, LeafOf(Aside));
  }
  if (!EFI_ERROR(Status)) {
    Status = RenameHandle(Temporary, LeafOf(Target));
    if (EFI_ERROR(Status) && Old != nullptr) {
      (VOID) RenameHandle(Old, LeafOf(Target));
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status)) {
    (VOID) gEfiShellProtocol->DeleteFile(Temporary);
    Result = Say(STR_GEN_WRITE_ERROR, CodeOf(Status), CommandName, Target);
  } else {
    (VOID) gEfiShellProtocol->CloseFile(Temporary);
  }
  if (Old != nullptr) {
    if (!EFI_ERROR(Status) && gEfiShellProtocol->DeleteFile(Old) != EFI_SUCCESS) {
      // The copy is in place; what is left is the old file under its aside name.
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_FILE, gShellLevel2HiiHandle,
                                CommandName, Aside, EFI_ACCESS_DENIED);
      Result = SHELL_ACCESS_DENIED;
    } else if (EFI_ERROR(Status)) {
      (VOID) gEfiShellProtocol->CloseFile(Old);
    }
  }
  if (Aside != nullptr) {
    FreePool(Aside);
  }
  return Result;
}

// The copy of one file. Nothing of the target is touched until the source is open, the
// volume has room for the whole copy and the copy is written out in full.
SHELL_STATUS CopyOneFile(const CHAR16 *Source, SHELL_FILE_HANDLE SourceHandle, const CHAR16 *Target,
                         const CHAR16 *CommandName) {
  SHELL_FILE_HANDLE Old = nullptr;
  if (SHELL_FILE_HANDLE Existing = OpenLiteral(Target, EFI_FILE_MODE_READ); Existing != nullptr) {
    BOOLEAN Directory = HandleIsDirectory(Existing);
    (VOID) gEfiShellProtocol->CloseFile(Existing);
    Old = Directory ? nullptr : OpenLiteral(Target, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if (Old == nullptr) {
      return Say(STR_CP_DEST_OPEN_FAIL, SHELL_ACCESS_DENIED, CommandName, Target);
    }
  }
  UINT64 SourceSize = 0;
  UINT64 FreeSpace = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(gEfiShellProtocol->GetFileSize(SourceHandle, &SourceSize))) {
    Result = Say(STR_CP_SRC_OPEN_FAIL, SHELL_ACCESS_DENIED, CommandName, Source);
  } else if (FreeSpaceBeside(Target, &FreeSpace) && FreeSpace < SourceSize) {
    // The old target keeps its room until the copy replaces it.
    Result = Say(STR_GEN_DEST_FULL, SHELL_VOLUME_FULL, CommandName);
  }
  UINTN BufferSize = SourceSize >= kCopyBufferMax ? kCopyBufferMax : (UINTN)SourceSize + 1;
  BufferSize = BufferSize < kCopyBufferMin ? kCopyBufferMin : BufferSize;
  UINT8 *Buffer = nullptr;
  if (Result == SHELL_SUCCESS) {
    Buffer = (UINT8 *)AllocatePool(BufferSize);
    if (Buffer == nullptr) {
      Result = Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES, CommandName);
    }
  }
  CHAR16 *TemporaryName = nullptr;
  SHELL_FILE_HANDLE Temporary = nullptr;
  if (Result == SHELL_SUCCESS) {
    TemporaryName = FreeNameBeside(Target, u".~cp");
    Temporary = TemporaryName == nullptr
                    ? nullptr
                    : OpenLiteral(TemporaryName,
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
    if (Temporary == nullptr) {
      Result = Say(STR_CP_DEST_OPEN_FAIL, SHELL_ACCESS_DENIED, CommandName, Target);
    }
  }
  if (Result == SHELL_SUCCESS) {
    Result = CopyContents(SourceHandle, Temporary, Buffer, BufferSize, Source, Target, CommandName);
    if (Result == SHELL_SUCCESS) {
      Result = ReplaceTarget(Temporary, Old, Target, CommandName);
      Old = nullptr;
    } else {
      (VOID) gEfiShellProtocol->DeleteFile(Temporary);
    }
  }
  if (Old != nullptr) {
    (VOID) gEfiShellProtocol->CloseFile(Old);
  }
  if (TemporaryName != nullptr) {
    FreePool(TemporaryName);
  }
  if (Buffer != nullptr) {
    FreePool(Buffer);
  }
  return Result;
}

// The directory Source copied into Target, which is made when missing.
SHELL_STATUS CopyDirectory(const CHAR16 *Source, SHELL_FILE_HANDLE SourceHandle,
                           const CHAR16 *Target, COPY_ANSWER *Answer, BOOLEAN Quiet,
                           const CHAR16 *CommandName) {
  SHELL_FILE_HANDLE Created = nullptr;
  if (EFI_ERROR(ShellFileCreateDirectory(Target, &Created))) {
    return Say(STR_CP_DEST_DIR_FAIL, SHELL_ACCESS_DENIED, CommandName, Target);
  }
  (VOID) gEfiShellProtocol->CloseFile(Created);
  // The entries are read from the open directory: its name is never taken as a pattern.
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_STATUS Status = gEfiShellProtocol->FindFilesInDir(SourceHandle, &List);
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR(Status) && List == nullptr)) {
    return SHELL_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Say(STR_GEN_FILE_AD, SHELL_DEVICE_ERROR, CommandName, Source);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // Each entry's name is rebuilt from the source's own, so it always carries the map.
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    CHAR16 *Full = Level2Concat(Source, u"\\", Entry->FileName);
    if (Full == nullptr) {
      Result = Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES, CommandName);
      break;
    }
    PathNormalize(Full);
    FreePool((VOID *)Entry->FullName);
    Entry->FullName = Full;
  }
  if (Result == SHELL_SUCCESS) {
    CHAR16 *Destination = Level2Concat(Target, u"\\");
    if (Destination == nullptr) {
      Result = Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES, CommandName);
    } else {
      COPY_ANSWER Local = nullptr;
      Result = CopyFileList(List, Destination, Quiet, TRUE, Answer != nullptr ? Answer : &Local);
      if (Local != nullptr) {
        FreePool(Local);
      }
      FreePool(Destination);
    }
  }
  (VOID) gEfiShellProtocol->FreeFileList(&List);
  return Result;
}

}  // namespace

SHELL_STATUS CopySingleFile(const CHAR16 *Source, const CHAR16 *Target, COPY_ANSWER *Answer,
                            BOOLEAN Quiet, const CHAR16 *CommandName) {
  if (StrCompare(Source, Target) == 0) {
    return SHELL_SUCCESS;
  }
  if (SHELL_FILE_HANDLE Existing = OpenLiteral(Target, EFI_FILE_MODE_READ); Existing != nullptr) {
    (VOID) gEfiShellProtocol->CloseFile(Existing);
    BOOLEAN Skip = FALSE;
    SHELL_STATUS Asked = AskOverwrite(Answer, Quiet, &Skip);
    if (Asked != SHELL_SUCCESS || Skip) {
      return Asked;
    }
  }
  SHELL_FILE_HANDLE SourceHandle = OpenLiteral(Source, EFI_FILE_MODE_READ);
  if (SourceHandle == nullptr) {
    return Say(STR_CP_SRC_OPEN_FAIL, SHELL_ACCESS_DENIED, CommandName, Source);
  }
  SHELL_STATUS Result =
      HandleIsDirectory(SourceHandle)
          ? CopyDirectory(Source, SourceHandle, Target, Answer, Quiet, CommandName)
          : CopyOneFile(Source, SourceHandle, Target, CommandName);
  (VOID) gEfiShellProtocol->CloseFile(SourceHandle);
  return Result;
}
