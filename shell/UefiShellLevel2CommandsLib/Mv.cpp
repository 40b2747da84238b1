// mv: renames files and directories within one file system and moves them to another by copying
// and then deleting. An existing target is given up only once the move has taken its place.
#include "shell/UefiShellLevel2CommandsLib/Mv.h"
#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Cp.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"

namespace {

constexpr OPTION_TABLE_ENTRY kNoOptions[] = {{nullptr, OptionEnd}};

// Free names tried for an old target set aside while the moved entry takes its name.
constexpr UINTN kAsideAttempts = 1000;

SHELL_STATUS ShellStatusOfMove(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SECURITY_VIOLATION:
      return SHELL_SECURITY_VIOLATION;
    case EFI_WRITE_PROTECTED:
      return SHELL_WRITE_PROTECTED;
    case EFI_OUT_OF_RESOURCES:
      return SHELL_OUT_OF_RESOURCES;
    case EFI_DEVICE_ERROR:
      return SHELL_DEVICE_ERROR;
    case EFI_ACCESS_DENIED:
      return SHELL_ACCESS_DENIED;
    default:
      return SHELL_INVALID_PARAMETER;
  }
}

// First and Second joined with exactly one '\' at the seam; NULL without memory.
CHAR16 *JoinWithSeparator(const CHAR16 *First, const CHAR16 *Second) {
  UINTN Length = StrLen(First);
  BOOLEAN FirstHas = Length > 0 && First[Length - 1] == u'\\';
  BOOLEAN SecondHas = Second[0] == u'\\';
  if (FirstHas && SecondHas) {
    return Level2Concat(First, Second + 1);
  }
  return FirstHas || SecondHas ? Level2Concat(First, Second) : Level2Concat(First, u"\\", Second);
}

// The name a rename gives on the target's file system: the target after its map name, from
// the root, with the entry's own name added when it ends with '\'.
CHAR16 *RenameNameOf(const CHAR16 *Target, const CHAR16 *FileName) {
  const CHAR16 *Rest = PathAfterMap(Target);
  CHAR16 *Name = Rest[0] == u'\\' ? (CHAR16 *)AllocatePoolCopy(StrSize(Rest), Rest)
                                  : Level2Concat(u"\\", Rest);
  UINTN Length = Name == nullptr ? 0 : StrLen(Name);
  if (Length > 0 && Name[Length - 1] == u'\\') {
    CHAR16 *Whole = JoinWithSeparator(Name, FileName);
    FreePool(Name);
    Name = Whole;
  }
  return Name;
}

// Gives the open file the name Name (from the root of its file system), the rest of its
// information as in Fixed.
[[nodiscard]] EFI_STATUS RenameOpenFile(SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Fixed,
                                        const CHAR16 *Name) {
  UINTN NameSize = StrSize(Name);
  auto *Info = (EFI_FILE_INFO *)AllocateZeroedPool(SIZE_OF_EFI_FILE_INFO + NameSize);
  if (Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Info, Fixed, SIZE_OF_EFI_FILE_INFO);
  CopyMem(Info->FileName, Name, NameSize);
  Info->Size = SIZE_OF_EFI_FILE_INFO + NameSize;
  EFI_STATUS Status = gEfiShellProtocol->SetFileInfo(Handle, Info);
  FreePool(Info);
  return Status;
}

// A name beside Name (from the root) that nothing on the map holds yet; NULL when none is
// found or without memory. Its last component is short whatever Name's is, so that a file whose
// name is as long as the volume allows can still be set aside.
CHAR16 *FreeNameBeside(const CHAR16 *Map, const CHAR16 *Name) {
  auto *Directory = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  if (Directory == nullptr) {
    return nullptr;
  }
  UINTN Cut = 0;
  for (UINTN Index = 0; Directory[Index] != u'\0'; Index++) {
    Cut = Directory[Index] == u'\\' ? Index + 1 : Cut;
  }
  Directory[Cut] = u'\0';
  CHAR16 *Found = nullptr;
  for (UINTN Attempt = 0; Found == nullptr && Attempt < kAsideAttempts; Attempt++) {
    CHAR16 *Aside = StrCatPrint(nullptr, u"%s~old.mv%d", Directory, (int)Attempt);
    CHAR16 *Full = Aside == nullptr ? nullptr : Level2Concat(Map, Aside);
    if (Full == nullptr) {
      if (Aside != nullptr) {
        FreePool(Aside);
      }
      break;
    }
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(Full, &Handle, EFI_FILE_MODE_READ);
    FreePool(Full);
    if (Status == EFI_NOT_FOUND) {
      Found = Aside;
      break;
    }
    if (!EFI_ERROR(Status)) {
      (VOID) gEfiShellProtocol->CloseFile(Handle);
    }
    FreePool(Aside);
  }
  FreePool(Directory);
  return Found;
}

// Renames the entry to Name on its own file system over the existing file OldFull: the old one
// is set aside under a free name, and deleted only once the entry holds its name. Any failure
// puts both back under their own names.
[[nodiscard]] EFI_STATUS ReplaceWithin(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Map,
                                       const CHAR16 *Name, const CHAR16 *OldFull) {
  SHELL_FILE_HANDLE Old = nullptr;
  EFI_STATUS Status =
      gEfiShellProtocol->OpenFileByName(OldFull, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *OldInfo = gEfiShellProtocol->GetFileInfo(Old);
  CHAR16 *Aside = OldInfo == nullptr ? nullptr : FreeNameBeside(Map, Name);
  if (Aside == nullptr) {
    if (OldInfo != nullptr) {
      FreePool(OldInfo);
    }
    (VOID) gEfiShellProtocol->CloseFile(Old);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = RenameOpenFile(Old, OldInfo, Aside);
  if (!EFI_ERROR(Status)) {
    Status = RenameOpenFile(Entry->Handle, Entry->Info, Name);
    if (EFI_ERROR(Status)) {
      (VOID) RenameOpenFile(Old, OldInfo, Name);
    }
  }
  if (EFI_ERROR(Status)) {
    (VOID) gEfiShellProtocol->CloseFile(Old);
  } else {
    // Delete closes the handle; a warning means the old entry (a directory that holds
    // something) is still there.
    Status = gEfiShellProtocol->DeleteFile(Old);
    if (Status != EFI_SUCCESS) {
      (VOID) RenameOpenFile(Entry->Handle, Entry->Info, PathAfterMap(Entry->FullName));
      CHAR16 *AsideFull = Level2Concat(Map, Aside);
      if (AsideFull != nullptr && !EFI_ERROR(gEfiShellProtocol->OpenFileByName(
                                      AsideFull, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
        (VOID) RenameOpenFile(Old, OldInfo, Name);
        (VOID) gEfiShellProtocol->CloseFile(Old);
      }
      if (AsideFull != nullptr) {
        FreePool(AsideFull);
      }
      Status = EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    }
  }
  FreePool(Aside);
  FreePool(OldInfo);
  return Status;
}

// Renames the entry to Target on its own file system.
[[nodiscard]] EFI_STATUS MoveWithin(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Target,
                                    BOOLEAN Replace) {
  CHAR16 *Name = RenameNameOf(Target, Entry->FileName);
  CHAR16 *Map = MapNameOf(Target);
  CHAR16 *OldFull = Map == nullptr || Name == nullptr ? nullptr : Level2Concat(Map, Name);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (OldFull != nullptr) {
    Status = Replace ? ReplaceWithin(Entry, Map, Name, OldFull)
                     : RenameOpenFile(Entry->Handle, Entry->Info, Name);
  }
  CHAR16 *Texts[] = {Name, Map, OldFull};
  for (CHAR16 *Text : Texts) {
    if (Text != nullptr) {
      FreePool(Text);
    }
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellLevel2HiiHandle, u"mv");
  }
  if (EFI_ERROR(Status)) {
    (VOID)
        ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"mv", Status);
  }
  return Status;
}

// Deletes the directory Name (a full name, opened as it is written, never as a pattern) with
// everything below it; nothing else is touched. Leaf is its last component.
SHELL_STATUS DeleteTreeByName(const CHAR16 *Name, const CHAR16 *Leaf) {
  EFI_SHELL_FILE_INFO Made = {};
  Made.FullName = Name;
  Made.FileName = Leaf;
  if (EFI_ERROR(gEfiShellProtocol->OpenFileByName(Name, &Made.Handle,
                                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
    return SHELL_ACCESS_DENIED;
  }
  Made.Info = gEfiShellProtocol->GetFileInfo(Made.Handle);
  SHELL_STATUS Result = Made.Info == nullptr ? SHELL_DEVICE_ERROR : DeleteFileTree(&Made, TRUE);
  if (Made.Handle != nullptr) {
    (VOID) gEfiShellProtocol->CloseFile(Made.Handle);
  }
  if (Made.Info != nullptr) {
    FreePool(Made.Info);
  }
  return Result;
}

// The renames a move over an existing tree makes, kept so that they can be undone.
struct RENAME_RECORD {
  CHAR16 *From;  // full names
  CHAR16 *To;
  BOOLEAN SetAside;  // an old entry out of the way, deleted once the move is complete
};

struct RENAME_LOG {
  RENAME_RECORD *Records;
  UINTN Count;
  UINTN Capacity;
};

// Renames From to To (full names on one file system) and notes it.
[[nodiscard]] EFI_STATUS RenameLogged(RENAME_LOG *Log, const CHAR16 *From, const CHAR16 *To,
                                      BOOLEAN SetAside = FALSE) {
  if (Log->Count == Log->Capacity) {
    UINTN Capacity = Log->Capacity == 0 ? 16 : Log->Capacity * 2;
    auto *Records = (RENAME_RECORD *)ResizePool(Log->Capacity * sizeof(RENAME_RECORD),
                                                Capacity * sizeof(RENAME_RECORD), Log->Records);
    if (Records == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Log->Records = Records;
    Log->Capacity = Capacity;
  }
  RENAME_RECORD Record = {(CHAR16 *)AllocatePoolCopy(StrSize(From), From),
                          (CHAR16 *)AllocatePoolCopy(StrSize(To), To), SetAside};
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = Record.From == nullptr || Record.To == nullptr
                          ? EFI_OUT_OF_RESOURCES
                          : gEfiShellProtocol->OpenFileByName(
                                From, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  EFI_FILE_INFO *Info = EFI_ERROR(Status) ? nullptr : gEfiShellProtocol->GetFileInfo(Handle);
  if (!EFI_ERROR(Status)) {
    Status = Info == nullptr ? EFI_DEVICE_ERROR : RenameOpenFile(Handle, Info, PathAfterMap(To));
    (VOID) gEfiShellProtocol->CloseFile(Handle);
  }
  if (Info != nullptr) {
    FreePool(Info);
  }
  if (EFI_ERROR(Status)) {
    if (Record.From != nullptr) {
      FreePool(Record.From);
    }
    if (Record.To != nullptr) {
      FreePool(Record.To);
    }
    return Status;
  }
  Log->Records[Log->Count++] = Record;
  return EFI_SUCCESS;
}

// Undoes the renames, the last first, and forgets them.
VOID UndoRenames(RENAME_LOG *Log) {
  while (Log->Count > 0) {
    RENAME_RECORD Record = Log->Records[--Log->Count];
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(gEfiShellProtocol->OpenFileByName(Record.To, &Handle,
                                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
      if (EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Handle); Info != nullptr) {
        (VOID) RenameOpenFile(Handle, Info, PathAfterMap(Record.From));
        FreePool(Info);
      }
      (VOID) gEfiShellProtocol->CloseFile(Handle);
    }
    FreePool(Record.From);
    FreePool(Record.To);
  }
}

VOID FreeRenameLog(RENAME_LOG *Log) {
  for (UINTN Index = 0; Index < Log->Count; Index++) {
    FreePool(Log->Records[Index].From);
    FreePool(Log->Records[Index].To);
  }
  if (Log->Records != nullptr) {
    FreePool(Log->Records);
  }
  *Log = {};
}

// The information of what is found under the full name, or NULL.
EFI_FILE_INFO *InfoByName(const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(gEfiShellProtocol->OpenFileByName(Name, &Handle, EFI_FILE_MODE_READ))) {
    return nullptr;
  }
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Handle);
  (VOID) gEfiShellProtocol->CloseFile(Handle);
  return Info;
}

BOOLEAN IsDirectoryInfo(const EFI_FILE_INFO *Info) {
  return Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Sets the old entry Old (a full name on Map) aside under a free name beside it.
[[nodiscard]] EFI_STATUS SetAside(RENAME_LOG *Log, const CHAR16 *Map, const CHAR16 *Old) {
  CHAR16 *Name = FreeNameBeside(Map, PathAfterMap(Old));
  CHAR16 *Full = Name == nullptr ? nullptr : Level2Concat(Map, Name);
  EFI_STATUS Status = Full == nullptr ? EFI_OUT_OF_RESOURCES : RenameLogged(Log, Old, Full, TRUE);
  if (Name != nullptr) {
    FreePool(Name);
  }
  if (Full != nullptr) {
    FreePool(Full);
  }
  return Status;
}

// Moves every entry of the copy New into the old directory Old on Map, descending into the
// directories both hold; an old entry that a new one replaces is set aside first. Old entries
// that the copy does not hold are not touched.
[[nodiscard]] EFI_STATUS MergeInto(RENAME_LOG *Log, const CHAR16 *Map, const CHAR16 *New,
                                   const CHAR16 *Old) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(New, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  Status = gEfiShellProtocol->FindFilesInDir(Handle, &List);
  (VOID) gEfiShellProtocol->CloseFile(Handle);
  for (LIST_LINK *Link = List == nullptr ? nullptr : GetFirstNode(&List->Link);
       !EFI_ERROR(Status) && Link != nullptr && !IsListHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    CHAR16 *NewEntry = JoinWithSeparator(New, Entry->FileName);
    CHAR16 *OldEntry = JoinWithSeparator(Old, Entry->FileName);
    EFI_FILE_INFO *Existing = OldEntry == nullptr ? nullptr : InfoByName(OldEntry);
    if (NewEntry == nullptr || OldEntry == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else if (Existing != nullptr && IsDirectoryInfo(Existing) && IsDirectoryInfo(Entry->Info)) {
      Status = MergeInto(Log, Map, NewEntry, OldEntry);
    } else {
      if (Existing != nullptr) {
        Status = SetAside(Log, Map, OldEntry);
      }
      if (!EFI_ERROR(Status)) {
        Status = RenameLogged(Log, NewEntry, OldEntry);
      }
    }
    CHAR16 *Texts[] = {NewEntry, OldEntry, (CHAR16 *)Existing};
    for (CHAR16 *Text : Texts) {
      if (Text != nullptr) {
        FreePool(Text);
      }
    }
  }
  if (List != nullptr) {
    (VOID) gEfiShellProtocol->FreeFileList(&List);
  }
  return Status;
}

// The copier's result as the status of a failed move.
[[nodiscard]] EFI_STATUS StatusOfCopy(SHELL_STATUS Copied) {
  switch (Copied) {
    case SHELL_SUCCESS:
      return EFI_SUCCESS;
    case SHELL_ABORTED:
      return EFI_ABORTED;
    case SHELL_ACCESS_DENIED:
      return EFI_ACCESS_DENIED;
    case SHELL_VOLUME_FULL:
      return EFI_VOLUME_FULL;
    default:
      return EFI_UNSUPPORTED;
  }
}

// Copies the directory entry over the existing Target of another file system. The copy is made
// whole under a free name beside the target first; then its entries join the old tree (a
// directory) or it takes the old file's place, old entries it replaces being set aside. Until
// that is done any failure undoes every rename and takes the copy away, so the old target stays
// as it was; after it, what was set aside is deleted, and a failure there is only reported.
[[nodiscard]] EFI_STATUS CopyTreeOver(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Target,
                                      COPY_ANSWER *Answer) {
  CHAR16 *Map = MapNameOf(Target);
  CHAR16 *Name = Map == nullptr ? nullptr : RenameNameOf(Target, Entry->FileName);
  CHAR16 *Beside = Name == nullptr ? nullptr : FreeNameBeside(Map, Name);
  CHAR16 *Copy = Beside == nullptr ? nullptr : Level2Concat(Map, Beside);
  CHAR16 *Old = Map == nullptr || Name == nullptr ? nullptr : Level2Concat(Map, Name);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  RENAME_LOG Log = {};
  if (Copy != nullptr && Old != nullptr) {
    Status = StatusOfCopy(CopySingleFile(Entry->FullName, Copy, Answer, TRUE, u"mv"));
    BOOLEAN Copied = !EFI_ERROR(Status);
    EFI_FILE_INFO *OldInfo = Copied ? InfoByName(Old) : nullptr;
    BOOLEAN Merge = IsDirectoryInfo(OldInfo);
    if (Copied && Merge) {
      Status = MergeInto(&Log, Map, Copy, Old);
    } else if (Copied) {
      Status = OldInfo == nullptr ? EFI_SUCCESS : SetAside(&Log, Map, Old);
      if (!EFI_ERROR(Status)) {
        Status = RenameLogged(&Log, Copy, Old);
      }
    }
    if (OldInfo != nullptr) {
      FreePool(OldInfo);
    }
    if (EFI_ERROR(Status)) {
      UndoRenames(&Log);
      (VOID) DeleteTreeByName(Copy, Beside);
      // The copier said what stopped it; anything later is said here.
      if (Copied) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"mv",
                                  Status);
      }
    } else {
      for (UINTN Index = 0; Index < Log.Count; Index++) {
        const RENAME_RECORD &Record = Log.Records[Index];
        if (Record.SetAside &&
            DeleteTreeByName(Record.To, PathAfterMap(Record.To)) != SHELL_SUCCESS) {
          (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_FILE, gShellLevel2HiiHandle, u"mv",
                                    Record.To, EFI_ACCESS_DENIED);
        }
      }
      // What is left of the copy is the directories its entries came out of.
      if (Merge) {
        (VOID) DeleteTreeByName(Copy, Beside);
      }
    }
  }
  FreeRenameLog(&Log);
  CHAR16 *Texts[] = {Map, Name, Beside, Copy, Old};
  for (CHAR16 *Text : Texts) {
    if (Text != nullptr) {
      FreePool(Text);
    }
  }
  return Status;
}

// Copies the entry to Target on another file system, then deletes it. The copier replaces an
// old file only once its copy is whole; a directory goes through CopyTreeOver when the target
// exists, and a directory copy that fails where there was nothing is taken away again. A source
// that cannot be deleted after the copy is reported: the copy stays, and so does what is left
// of the source.
[[nodiscard]] EFI_STATUS MoveBetween(EFI_SHELL_FILE_INFO *Entry, CHAR16 *Target,
                                     BOOLEAN TargetIsDestination, BOOLEAN Replace,
                                     COPY_ANSWER *Answer) {
  if (TargetIsDestination) {
    for (UINTN Length = StrLen(Target); Length > 0 && Target[Length - 1] == u'\\'; Length--) {
      Target[Length - 1] = u'\0';
    }
  }
  BOOLEAN Directory = (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Directory && Replace) {
    Status = CopyTreeOver(Entry, Target, Answer);
  } else {
    Status = StatusOfCopy(CopySingleFile(Entry->FullName, Target, Answer, TRUE, u"mv"));
    if (EFI_ERROR(Status) && Directory) {
      (VOID) DeleteTreeByName(Target, Entry->FileName);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SHELL_STATUS Deleted = DeleteFileTree(Entry, TRUE);
  if (Deleted == SHELL_SUCCESS) {
    return EFI_SUCCESS;
  }
  Status = ENCODE_ERROR(Deleted);
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_FILE, gShellLevel2HiiHandle, u"mv",
                            Entry->FullName, Status);
  return Status;
}

// TRUE when the directory Source is the current directory or one of its ancestors, also when
// it is named through another map name of the current volume.
BOOLEAN HoldsCurrentDirectory(const CHAR16 *Source) {
  const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
  if (CurDir == nullptr) {
    return FALSE;
  }
  return PathIsWithinVolume(CurDir, Source);
}

// A pool copy of the destination as the moves use it, cleaned; *IsDirectory when it names one
// existing directory (it then ends with '\'), *Attribute the attribute of what it names.
// Failures are reported here.
SHELL_STATUS ResolveDestination(const CHAR16 *Unquoted, BOOLEAN Single, CHAR16 **Destination,
                                BOOLEAN *IsDirectory, UINT64 *Attribute) {
  const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
  *Destination = nullptr;
  *IsDirectory = FALSE;
  *Attribute = 0;
  // A name from the root of the current map is made whole first, so that it is looked up as
  // every other destination is.
  CHAR16 *Wanted = nullptr;
  if (Unquoted[0] == u'\\') {
    if (CurDir == nullptr) {
      return SHELL_INVALID_PARAMETER;
    }
    CHAR16 *Map = MapNameOf(CurDir);
    Wanted = Map == nullptr ? nullptr : Level2Concat(Map, Unquoted);
    if (Map != nullptr) {
      FreePool(Map);
    }
  } else {
    Wanted = (CHAR16 *)AllocatePoolCopy(StrSize(Unquoted), Unquoted);
  }
  if (Wanted == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_SHELL_FILE_INFO *Matches = nullptr;
  if (!EFI_ERROR(ShellFileListOpen(Wanted, EFI_FILE_MODE_READ, &Matches)) && Matches != nullptr &&
      !IsListEmpty(&Matches->Link)) {
    auto *First = (EFI_SHELL_FILE_INFO *)GetFirstNode(&Matches->Link);
    BOOLEAN OneMatch = IsListHeadNode(&Matches->Link, GetNodeAfter(&Matches->Link, &First->Link));
    *Attribute = First->Info == nullptr ? 0 : First->Info->Attribute;
    if (!OneMatch) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_DEST_AMBIGUOUS, gShellLevel2HiiHandle,
                                u"mv", Unquoted);
      Result = SHELL_INVALID_PARAMETER;
    } else if ((*Attribute & EFI_FILE_DIRECTORY) != 0) {
      *Destination = Level2Concat(First->FullName, u"\\");
      *IsDirectory = TRUE;
    } else if (Single) {
      *Destination = (CHAR16 *)AllocatePoolCopy(StrSize(First->FullName), First->FullName);
    } else {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_DEST_EXIST_FILE, gShellLevel2HiiHandle,
                                u"mv", Unquoted);
      Result = SHELL_INVALID_PARAMETER;
    }
  } else if (StrStr(Wanted, u":") != nullptr) {
    *Destination = (CHAR16 *)AllocatePoolCopy(StrSize(Wanted), Wanted);
  } else if (CurDir == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"mv");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    *Destination = JoinWithSeparator(CurDir, Wanted);
  }
  if (Matches != nullptr) {
    (VOID) ShellFileListFree(&Matches);
  }
  FreePool(Wanted);
  if (Result == SHELL_SUCCESS && *Destination == nullptr) {
    Result = SHELL_OUT_OF_RESOURCES;
  }
  if (*Destination != nullptr) {
    PathNormalize(*Destination);
  }
  // A map the shell does not know is named, rather than taken for the source's own.
  CHAR16 *Map = Result == SHELL_SUCCESS ? MapNameOf(*Destination) : nullptr;
  if (Map != nullptr && gEfiShellProtocol->GetDevicePathFromMap(Map) == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MAP_NF, gShellLevel2HiiHandle, u"mv", Map);
    Result = SHELL_NOT_FOUND;
  }
  if (Map != nullptr) {
    FreePool(Map);
  }
  return Result;
}

// The checks that refuse an entry before anything is printed for it; TRUE when it may move.
BOOLEAN EntryMayMove(const EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Target,
                     UINT64 DestinationAttribute, BOOLEAN SameFileSystem) {
  BOOLEAN Directory = (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (Directory && HoldsCurrentDirectory(Entry->FullName)) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MV_INV_CWD, gShellLevel2HiiHandle);
    return FALSE;
  }
  if ((Entry->Info->Attribute & EFI_FILE_READ_ONLY) != 0 || Entry->Status == EFI_WRITE_PROTECTED ||
      (DestinationAttribute & EFI_FILE_READ_ONLY) != 0) {
    (VOID)
        ShellPrintStringId(-1, -1, nullptr, STR_MV_INV_RO, gShellLevel2HiiHandle, Entry->FullName);
    return FALSE;
  }
  // On one file system the paths are compared without their map names, which may be two
  // names of the same volume.
  while (*Target == u'\\') {
    Target++;
  }
  if (SameFileSystem ? PathIsWithin(PathAfterMap(Target), PathAfterMap(Entry->FullName))
                     : PathIsWithin(Target, Entry->FullName)) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MV_INV_SUB, gShellLevel2HiiHandle);
    return FALSE;
  }
  return TRUE;
}

// TRUE when something is found under the name.
BOOLEAN TargetExists(const CHAR16 *Target) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(gEfiShellProtocol->OpenFileByName(Target, &Handle, EFI_FILE_MODE_READ))) {
    return FALSE;
  }
  (VOID) gEfiShellProtocol->CloseFile(Handle);
  return TRUE;
}

enum class Overwrite { Yes, No, Abort };

// Asks before an existing target is replaced, unless All was answered before; the answers All
// and Cancel are kept for the rest of the command.
Overwrite AskOverwrite(COPY_ANSWER *Answer) {
  if (*Answer != nullptr && **Answer == AnswerAll) {
    return Overwrite::Yes;
  }
  if (*Answer != nullptr && **Answer == AnswerCancel) {
    return Overwrite::Abort;
  }
  if (*Answer != nullptr) {
    FreePool(*Answer);
    *Answer = nullptr;
  }
  EFI_STATUS Status = ShellPromptUserStringId(PromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVER,
                                              gShellLevel2HiiHandle, (VOID **)Answer);
  PROMPT_ANSWER Given = EFI_ERROR(Status) || *Answer == nullptr ? AnswerNone : **Answer;
  if (Given != AnswerAll && Given != AnswerCancel && *Answer != nullptr) {
    FreePool(*Answer);
    *Answer = nullptr;
  }
  switch (Given) {
    case AnswerYes:
    case AnswerAll:
      return Overwrite::Yes;
    case AnswerNo:
      return Overwrite::No;
    default:
      return Overwrite::Abort;
  }
}

}  // namespace

SHELL_STATUS MoveFileList(EFI_SHELL_FILE_INFO **FileList, COPY_ANSWER *Answer,
                          const CHAR16 *DestParameter) {
  CHAR16 *Unquoted = nullptr;
  EFI_STATUS Status = StrCopyUnquoted(&Unquoted, DestParameter);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  BOOLEAN Single =
      !IsListEmpty(Head) && IsListHeadNode(Head, GetNodeAfter(Head, GetFirstNode(Head)));
  CHAR16 *Destination = nullptr;
  BOOLEAN DestinationIsDirectory = FALSE;
  UINT64 DestinationAttribute = 0;
  SHELL_STATUS Result = ResolveDestination(Unquoted, Single, &Destination, &DestinationIsDirectory,
                                           &DestinationAttribute);
  FreePool(Unquoted);

  for (LIST_LINK *Link = Result == SHELL_SUCCESS ? GetFirstNode(Head) : Head;
       !IsListHeadNode(Head, Link) && !ShellBreakRequested(); Link = GetNodeAfter(Head, Link)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Link;
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    CHAR16 *Target = DestinationIsDirectory
                         ? JoinWithSeparator(Destination, Entry->FileName)
                         : (CHAR16 *)AllocatePoolCopy(StrSize(Destination), Destination);
    if (Target == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    BOOLEAN SameFileSystem = OnOneFileSystem(Entry->FullName, Target);
    if (Entry->Info == nullptr ||
        !EntryMayMove(Entry, Target, DestinationAttribute, SameFileSystem)) {
      Result = SHELL_INVALID_PARAMETER;
      FreePool(Target);
      continue;
    }
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MV_OUTPUT, gShellLevel2HiiHandle,
                              Entry->FullName, Target);
    // An entry that could not be opened for the move is reported rather than used.
    if (EFI_ERROR(Entry->Status)) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_FILE, gShellLevel2HiiHandle, u"mv",
                                Entry->FullName, Entry->Status);
      Result = ShellStatusOfMove(Entry->Status);
      FreePool(Target);
      continue;
    }
    BOOLEAN Replace = TargetExists(Target);
    Overwrite Choice = Replace ? AskOverwrite(Answer) : Overwrite::Yes;
    if (Choice != Overwrite::Yes) {
      FreePool(Target);
      if (Choice == Overwrite::Abort) {
        Result = SHELL_ABORTED;
        break;
      }
      continue;
    }
    Status = SameFileSystem ? MoveWithin(Entry, Target, Replace)
                            : MoveBetween(Entry, Target, !DestinationIsDirectory, Replace, Answer);
    FreePool(Target);
    // A break during a copy ends the command, as Cancel does.
    if (Status == EFI_ABORTED) {
      Result = SHELL_ABORTED;
      break;
    }
    if (EFI_ERROR(Status)) {
      Result = ShellStatusOfMove(Status);
      continue;
    }
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_OK, gShellLevel2HiiHandle);
  }
  if (Destination != nullptr) {
    FreePool(Destination);
  }
  return Result;
}

SHELL_STATUS EFIAPI CmdMv(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"mv", kNoOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  COPY_ANSWER Answer = nullptr;
  UINTN Count = ShellOptionPositionalCount(Package);
  if (Count < 2) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"mv");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count == 2) {
    const CHAR16 *Name = ShellOptionPositional(Package, 1);
    const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (CurDir == nullptr) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"mv");
      Result = SHELL_INVALID_PARAMETER;
    } else if (EFI_ERROR(
                   ShellFileListOpen(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
               List == nullptr || IsListEmpty(&List->Link)) {
      (VOID)
          ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"mv", Name);
      Result = SHELL_NOT_FOUND;
    } else {
      CHAR16 *Destination = Level2Concat(CurDir, u"\\");
      if (Destination == nullptr) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_MEM, gShellLevel2HiiHandle, u"mv");
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        Result = MoveFileList(&List, &Answer, Destination);
        FreePool(Destination);
      }
    }
    if (List != nullptr) {
      (VOID) ShellFileListFree(&List);
    }
  } else {
    const CHAR16 *Destination = ShellOptionPositional(Package, Count - 1);
    for (UINTN Position = 1; Position + 1 < Count && !ShellBreakRequested(); Position++) {
      const CHAR16 *Name = ShellOptionPositional(Package, Position);
      EFI_SHELL_FILE_INFO *List = nullptr;
      SHELL_STATUS Moved = SHELL_SUCCESS;
      if (EFI_ERROR(ShellFileListOpen(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List)) ||
          List == nullptr || IsListEmpty(&List->Link)) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"mv",
                                  Name);
        Result = SHELL_NOT_FOUND;
      } else {
        Moved = MoveFileList(&List, &Answer, Destination);
        if (Result == SHELL_SUCCESS) {
          Result = Moved;
        }
      }
      if (List != nullptr && EFI_ERROR(ShellFileListFree(&List)) && Result == SHELL_SUCCESS) {
        (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_FILE, gShellLevel2HiiHandle, u"mv",
                                  ShellOptionPositional(Package, 1), EFI_ACCESS_DENIED);
        Result = SHELL_ACCESS_DENIED;
      }
      // A cancelled question or a break during a copy ends the command.
      if (Moved == SHELL_ABORTED) {
        break;
      }
    }
  }
  if (Answer != nullptr) {
    FreePool(Answer);
  }
  ShellOptionListFree(Package);
  return ShellBreakRequested() ? SHELL_ABORTED : Result;
}
