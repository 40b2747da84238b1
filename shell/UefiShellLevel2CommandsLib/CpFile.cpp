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
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Transfers are as large as the file, up to this; large transfers keep the per-call cost of the
// file protocol out of a big copy.
constexpr UINTN kCopyBufferMax = 0x400000;
constexpr UINTN kCopyBufferMin = 0x1000;
// Suffixes tried for the temporary names before the copy gives up.
constexpr UINTN kTemporaryTries = 100;
constexpr UINTN kLabelRoom = 64 * sizeof(CHAR16);

SHELL_STATUS Say(EFI_STRING_ID Id, SHELL_STATUS Result, const CHAR16 *CommandName,
                 const CHAR16 *Name = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, CommandName, Name);
  return Result;
}

SHELL_STATUS CodeOf(EFI_STATUS Status) { return (SHELL_STATUS)(Status & ~MAX_BIT); }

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

// Opens Name as it is written, never as a pattern: from the open directory Dir that holds it
// when there is one (only its last component is looked up), else by its whole name.
SHELL_FILE_HANDLE OpenLiteral(SHELL_FILE_HANDLE Dir, const CHAR16 *Name, UINT64 Mode,
                              UINT64 Attributes = 0) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (Dir != nullptr) {
    auto *Directory = (EFI_FILE_PROTOCOL *)Dir;
    EFI_FILE_PROTOCOL *Opened = nullptr;
    if (EFI_ERROR(Directory->Open(Directory, &Opened, (CHAR16 *)LeafOf(Name), Mode, Attributes))) {
      return nullptr;
    }
    return Opened;
  }
  if (Attributes != 0) {
    return EFI_ERROR(gEfiShellProtocol->CreateFile(Name, Attributes, &Handle)) ? nullptr : Handle;
  }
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

// A pool copy of Path's directory part with the leaf Prefix + Number in decimal. The leaf is
// short whatever Path's own is, so that a file whose name is as long as the volume allows can
// still be replaced.
CHAR16 *NumberedName(const CHAR16 *Path, const CHAR16 *Prefix, UINTN Number) {
  CHAR16 Text[21];
  UINTN At = sizeof(Text) / sizeof(Text[0]) - 1;
  Text[At] = u'\0';
  do {
    Text[--At] = (CHAR16)(u'0' + Number % 10);
    Number /= 10;
  } while (Number != 0);
  auto *Directory = (CHAR16 *)AllocateZeroedPool(StrSize(Path));
  if (Directory == nullptr) {
    return nullptr;
  }
  CopyMem(Directory, Path, (UINTN)(LeafOf(Path) - Path) * sizeof(CHAR16));
  CHAR16 *Name = Level2Concat(Directory, Prefix, Text + At);
  FreePool(Directory);
  return Name;
}

// A pool name beside Path that nothing holds yet: Path's directory, Prefix and a number.
CHAR16 *FreeNameBeside(SHELL_FILE_HANDLE Dir, const CHAR16 *Path, const CHAR16 *Prefix) {
  for (UINTN Number = 0; Number < kTemporaryTries; Number++) {
    CHAR16 *Name = NumberedName(Path, Prefix, Number);
    if (Name == nullptr) {
      return nullptr;
    }
    SHELL_FILE_HANDLE Holder = OpenLiteral(Dir, Name, EFI_FILE_MODE_READ);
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

// The free bytes of the volume that holds the open file; FALSE when they cannot be read.
BOOLEAN FreeSpaceOf(SHELL_FILE_HANDLE Handle, UINT64 *FreeSpace) {
  auto *File = (EFI_FILE_PROTOCOL *)Handle;
  EFI_GUID Type = gEfiFileSystemInfoGuid;
  // Room for a label of a usual length: mostly one call.
  UINTN Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + kLabelRoom;
  auto *Info = (EFI_FILE_SYSTEM_INFO *)AllocateZeroedPool(Size);
  EFI_STATUS Status =
      Info == nullptr ? EFI_OUT_OF_RESOURCES : File->GetInfo(File, &Type, &Size, Info);
  if (Status == EFI_BUFFER_TOO_SMALL && Size >= SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    FreePool(Info);
    Info = (EFI_FILE_SYSTEM_INFO *)AllocateZeroedPool(Size);
    Status = Info == nullptr ? EFI_OUT_OF_RESOURCES : File->GetInfo(File, &Type, &Size, Info);
  }
  BOOLEAN Known = !EFI_ERROR(Status) && Size >= SIZE_OF_EFI_FILE_SYSTEM_INFO;
  if (Known) {
    *FreeSpace = Info->FreeSpace;
  }
  if (Info != nullptr) {
    FreePool(Info);
  }
  return Known;
}

// TRUE when the file just opened with create is a new one of exactly that name: empty, and not
// an existing file whose name differs only in case.
BOOLEAN IsNewFile(SHELL_FILE_HANDLE Handle, const CHAR16 *Name) {
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Handle);
  BOOLEAN New = Info != nullptr && Info->FileSize == 0 && StrCompare(Info->FileName, Name) == 0;
  if (Info != nullptr) {
    FreePool(Info);
  }
  return New;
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
SHELL_STATUS ReplaceTarget(SHELL_FILE_HANDLE Dir, SHELL_FILE_HANDLE Temporary,
                           SHELL_FILE_HANDLE Old, const CHAR16 *Target, const CHAR16 *CommandName) {
  CHAR16 *Aside = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Old != nullptr) {
    Aside = FreeNameBeside(Dir, Target, u"~old.cp");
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
// volume has room for the whole copy and the copy is written out in full. A new target is
// written under its own name and deleted again when the copy fails; an old one is replaced by a
// whole copy written beside it.
SHELL_STATUS CopyOneFile(SHELL_FILE_HANDLE SourceHandle, UINT64 SourceSize, SHELL_FILE_HANDLE Dir,
                         const CHAR16 *Target, BOOLEAN TargetExists, BOOLEAN TargetIsDirectory,
                         const CHAR16 *Source, const CHAR16 *CommandName) {
  SHELL_FILE_HANDLE Old = nullptr;
  if (TargetExists) {
    Old = TargetIsDirectory ? nullptr
                            : OpenLiteral(Dir, Target, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if (Old == nullptr) {
      return Say(STR_CP_DEST_OPEN_FAIL, SHELL_ACCESS_DENIED, CommandName, Target);
    }
  }
  // One byte more than the file, so that the first read already shows its end.
  UINTN BufferSize = SourceSize >= kCopyBufferMax ? kCopyBufferMax : (UINTN)SourceSize + 1;
  BufferSize = BufferSize < kCopyBufferMin ? kCopyBufferMin : BufferSize;
  auto *Buffer = (UINT8 *)AllocatePool(BufferSize);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Buffer == nullptr) {
    Result = Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES, CommandName);
  }
  CHAR16 *TemporaryName = nullptr;
  SHELL_FILE_HANDLE Temporary = nullptr;
  if (Result == SHELL_SUCCESS) {
    TemporaryName = Old != nullptr ? FreeNameBeside(Dir, Target, u"~new.cp")
                                   : (CHAR16 *)AllocatePoolCopy(StrSize(Target), Target);
    Temporary = TemporaryName == nullptr
                    ? nullptr
                    : OpenLiteral(Dir, TemporaryName,
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
    // A name that turns out to be taken after all (another file took it, or a name that
    // differs only in case came first, empty or not) is not written into.
    if (Temporary != nullptr && !IsNewFile(Temporary, LeafOf(TemporaryName))) {
      (VOID) gEfiShellProtocol->CloseFile(Temporary);
      Temporary = nullptr;
    }
    if (Temporary == nullptr) {
      Result = Say(STR_CP_DEST_OPEN_FAIL, SHELL_ACCESS_DENIED, CommandName, Target);
    }
  }
  // Asked of the new, still empty file: the old target keeps its room until the copy replaces
  // it.
  UINT64 FreeSpace = 0;
  if (Result == SHELL_SUCCESS && FreeSpaceOf(Temporary, &FreeSpace) && FreeSpace < SourceSize) {
    (VOID) gEfiShellProtocol->DeleteFile(Temporary);
    Result = Say(STR_GEN_DEST_FULL, SHELL_VOLUME_FULL, CommandName);
  } else if (Result == SHELL_SUCCESS) {
    Result = CopyContents(SourceHandle, Temporary, Buffer, BufferSize, Source, Target, CommandName);
    if (Result == SHELL_SUCCESS && Old == nullptr) {
      (VOID) gEfiShellProtocol->CloseFile(Temporary);
    } else if (Result == SHELL_SUCCESS) {
      Result = ReplaceTarget(Dir, Temporary, Old, Target, CommandName);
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

// The directory Source copied into Target, which is made when missing. Both stay open while
// their entries are copied, which are opened from them.
SHELL_STATUS CopyDirectory(const CHAR16 *Source, SHELL_FILE_HANDLE SourceHandle,
                           SHELL_FILE_HANDLE TargetParent, const CHAR16 *Target,
                           BOOLEAN TargetExists, COPY_ANSWER *Answer, BOOLEAN Quiet,
                           const CHAR16 *CommandName) {
  SHELL_FILE_HANDLE Created = OpenLiteral(
      TargetParent, Target, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
      EFI_FILE_DIRECTORY);
  if (Created == nullptr || !HandleIsDirectory(Created)) {
    if (Created != nullptr) {
      (VOID) gEfiShellProtocol->CloseFile(Created);
    }
    return Say(STR_CP_DEST_DIR_FAIL, SHELL_ACCESS_DENIED, CommandName, Target);
  }
  // The entries are read from the open directory: its name is never taken as a pattern.
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_STATUS Status = gEfiShellProtocol->FindFilesInDir(SourceHandle, &List);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    Result = Say(STR_GEN_FILE_AD, SHELL_DEVICE_ERROR, CommandName, Source);
  }
  // Each entry's name is rebuilt from the source's own, so it always carries the map.
  for (LIST_LINK *Link = List == nullptr ? nullptr : GetFirstNode(&List->Link);
       Link != nullptr && !IsListHeadNode(&List->Link, Link);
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
  if (Result == SHELL_SUCCESS && List != nullptr) {
    CHAR16 *Destination = Level2Concat(Target, u"\\");
    if (Destination == nullptr) {
      Result = Say(STR_GEN_NO_MEM, SHELL_OUT_OF_RESOURCES, CommandName);
    } else {
      COPY_ANSWER Local = nullptr;
      const COPY_DIRECTORIES Directories = {SourceHandle, Created, !TargetExists};
      Result = CopyFileListIn(List, Destination, Quiet, TRUE, Answer != nullptr ? Answer : &Local,
                              &Directories);
      if (Local != nullptr) {
        FreePool(Local);
      }
      FreePool(Destination);
    }
  }
  if (List != nullptr) {
    (VOID) gEfiShellProtocol->FreeFileList(&List);
  }
  (VOID) gEfiShellProtocol->CloseFile(Created);
  return Result;
}

}  // namespace

SHELL_STATUS CopySingleFileIn(const CHAR16 *Source, const CHAR16 *Target, COPY_ANSWER *Answer,
                              BOOLEAN Quiet, const CHAR16 *CommandName,
                              const COPY_DIRECTORIES *Directories) {
  if (StrCompare(Source, Target) == 0) {
    return SHELL_SUCCESS;
  }
  SHELL_FILE_HANDLE SourceDir = Directories == nullptr ? nullptr : Directories->Source;
  SHELL_FILE_HANDLE TargetDir = Directories == nullptr ? nullptr : Directories->Target;
  BOOLEAN TargetExists = FALSE;
  BOOLEAN TargetIsDirectory = FALSE;
  SHELL_FILE_HANDLE Existing = Directories != nullptr && Directories->TargetIsNew
                                   ? nullptr
                                   : OpenLiteral(TargetDir, Target, EFI_FILE_MODE_READ);
  if (Existing != nullptr) {
    TargetExists = TRUE;
    TargetIsDirectory = HandleIsDirectory(Existing);
    (VOID) gEfiShellProtocol->CloseFile(Existing);
    BOOLEAN Skip = FALSE;
    SHELL_STATUS Asked = AskOverwrite(Answer, Quiet, &Skip);
    if (Asked != SHELL_SUCCESS || Skip) {
      return Asked;
    }
  }
  SHELL_FILE_HANDLE SourceHandle = OpenLiteral(SourceDir, Source, EFI_FILE_MODE_READ);
  EFI_FILE_INFO *Info =
      SourceHandle == nullptr ? nullptr : gEfiShellProtocol->GetFileInfo(SourceHandle);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Info == nullptr) {
    Result = Say(STR_CP_SRC_OPEN_FAIL, SHELL_ACCESS_DENIED, CommandName, Source);
  } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Result = CopyDirectory(Source, SourceHandle, TargetDir, Target, TargetExists, Answer, Quiet,
                           CommandName);
  } else {
    Result = CopyOneFile(SourceHandle, Info->FileSize, TargetDir, Target, TargetExists,
                         TargetIsDirectory, Source, CommandName);
  }
  if (Info != nullptr) {
    FreePool(Info);
  }
  if (SourceHandle != nullptr) {
    (VOID) gEfiShellProtocol->CloseFile(SourceHandle);
  }
  return Result;
}

SHELL_STATUS CopySingleFile(const CHAR16 *Source, const CHAR16 *Target, COPY_ANSWER *Answer,
                            BOOLEAN Quiet, const CHAR16 *CommandName) {
  return CopySingleFileIn(Source, Target, Answer, Quiet, CommandName, nullptr);
}
