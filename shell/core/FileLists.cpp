// File lists and wildcard search: the shell protocol members that expand patterns into lists
// of EFI_SHELL_FILE_INFO entries.
#include "shell/core/FileLists.h"

#include "shell/core/Maps.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellFileListSort.h"
#include "shell/lib/ShellPath.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/FileHandle.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

CHAR16 *PoolStringCopy(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

CHAR16 *Join(const CHAR16 *First, const CHAR16 *Second) {
  UINTN Length1 = StrLen(First);
  UINTN Length2 = StrLen(Second);
  auto *Text = static_cast<CHAR16 *>(AllocateZeroedPool((Length1 + Length2 + 1) * sizeof(CHAR16)));
  if (Text != nullptr) {
    CopyMem(Text, First, Length1 * sizeof(CHAR16));
    CopyMem(Text + Length1, Second, Length2 * sizeof(CHAR16));
  }
  return Text;
}

const CHAR16 *FindCharacter(const CHAR16 *Text, CHAR16 Character) {
  for (; *Text != u'\0'; Text++) {
    if (*Text == Character) {
      return Text;
    }
  }
  return nullptr;
}

EFI_FILE_PROTOCOL *File(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL *>(Handle);
}

[[nodiscard]] EFI_STATUS CloseThroughShell(SHELL_FILE_HANDLE Handle) {
  return ShellInfoObject.NewEfiShellProtocol->CloseFile(Handle);
}

// Appends Entry, making the head record first when the list has none.
[[nodiscard]] EFI_STATUS Append(EFI_SHELL_FILE_INFO **FileList, EFI_SHELL_FILE_INFO *Entry) {
  if (*FileList == nullptr) {
    *FileList = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    if (*FileList == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    InitListHead(&(*FileList)->Link);
  }
  InsertNodeAtTail(&(*FileList)->Link, &Entry->Link);
  return EFI_SUCCESS;
}

BOOLEAN IsEmpty(const EFI_SHELL_FILE_INFO *FileList) {
  return FileList == nullptr || IsListEmpty(&FileList->Link);
}

// The full name of an open directory, found by walking up through "..": "\" for the root,
// "\a\b\" below it.
CHAR16 *DirectoryName(EFI_FILE_PROTOCOL *Directory) {
  EFI_FILE_PROTOCOL *Current = nullptr;
  EFI_STATUS Status =
      Directory->Open(Directory, &Current, const_cast<CHAR16 *>(u"."), EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    return PoolStringCopy(u"\\");
  }
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  CHAR16 *Name = PoolStringCopy(u"\\");
  while (Name != nullptr) {
    EFI_FILE_INFO *Info = GetFileInfo(Current);
    if (Info == nullptr) {
      break;
    }
    EFI_FILE_PROTOCOL *Parent = nullptr;
    BOOLEAN Up = Info->FileName[0] != u'\0' &&
                 !EFI_ERROR(Current->Open(Current, &Parent, const_cast<CHAR16 *>(u".."),
                                          EFI_FILE_MODE_READ, 0));
    if (Up) {
      CHAR16 *Front = Join(u"\\", Info->FileName);
      CHAR16 *Longer = Front == nullptr ? nullptr : Join(Front, Name);
      if (Front != nullptr) {
        FreePool(Front);
      }
      FreePool(Name);
      Name = Longer;
    }
    FreePool(Info);
    (VOID) Current->Close(Current);
    Current = Parent;
    if (!Up) {
      break;
    }
  }
  if (Current != nullptr) {
    (VOID) Current->Close(Current);
  }
  if (Name != nullptr && StrLen(Name) > 1 && EFI_ERROR(CheckDirectoryHandle(Directory))) {
    Name[StrLen(Name) - 1] = u'\0';
  }
  return Name;
}

// The map name the handle-path records hold for Handle (the first of its names), or NULL.
CHAR16 *RecordedMapName(SHELL_FILE_HANDLE Handle) {
  const CHAR16 *Recorded = ShellCommandFilePath(Handle);
  if (Recorded == nullptr) {
    return nullptr;
  }
  const CHAR16 *Semicolon = FindCharacter(Recorded, u';');
  UINTN Length = Semicolon == nullptr ? StrLen(Recorded) : static_cast<UINTN>(Semicolon - Recorded);
  auto *Name = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Name != nullptr) {
    CopyMem(Name, Recorded, Length * sizeof(CHAR16));
  }
  return Name;
}

// The base of the full names of a root directory's entries: "FS0:\" from the root's own map
// name, else from MapName.
CHAR16 *RootBasePath(SHELL_FILE_HANDLE Root, const CHAR16 *MapName) {
  CHAR16 *Recorded = RecordedMapName(Root);
  if (Recorded == nullptr) {
    return Join(MapName, u"\\");
  }
  CHAR16 *Base = Join(Recorded, u"\\");
  FreePool(Recorded);
  return Base;
}

// The base of the full names of the entries of ParentEntry's directory, below the root: the
// map name as the pattern gave it, then the directory's path.
CHAR16 *BelowRootBasePath(const EFI_SHELL_FILE_INFO *ParentEntry, const CHAR16 *MapName) {
  const CHAR16 *Colon = FindCharacter(ParentEntry->FullName, u':');
  CHAR16 *Directory = Join(MapName, Colon == nullptr ? ParentEntry->FullName : Colon + 1);
  CHAR16 *Base = Directory == nullptr ? nullptr : Join(Directory, u"\\");
  if (Directory != nullptr) {
    FreePool(Directory);
  }
  return Base;
}

// The base FindFilesInDir gives a directory's entries: its name found by walking up, behind
// the recorded map name when there is one.
CHAR16 *ListingBasePath(SHELL_FILE_HANDLE Directory) {
  CHAR16 *Name = DirectoryName(File(Directory));
  CHAR16 *Recorded = Name == nullptr ? nullptr : RecordedMapName(Directory);
  if (Recorded == nullptr) {
    return Name;
  }
  CHAR16 *Base = Join(Recorded, Name);
  FreePool(Recorded);
  FreePool(Name);
  return Base;
}

// Every entry of the open directory, in the order it gives them, named BasePath and the entry's
// name. A directory with no entries, or a handle that is not a directory, is EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS ListDirectory(EFI_FILE_PROTOCOL *Directory, const CHAR16 *BasePath,
                                       EFI_SHELL_FILE_INFO **FileList) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_FILE_INFO *Info = nullptr;
  EFI_STATUS Status = ReadFirstDirEntry(Directory, &Info);
  BOOLEAN NoFile = Info == nullptr;
  if (!EFI_ERROR(Status) && NoFile) {
    Status = EFI_NOT_FOUND;
  }
  while (!EFI_ERROR(Status) && !NoFile) {
    EFI_SHELL_FILE_INFO *Entry = ShellFileInfoCreate(Info, nullptr, Info->FileName, BasePath);
    Status = Entry == nullptr ? EFI_OUT_OF_RESOURCES : Append(&List, Entry);
    if (EFI_ERROR(Status)) {
      if (Entry != nullptr) {
        ShellFileInfoFree(Entry);
      }
      break;
    }
    Status = ReadNextDirEntry(Directory, &Info, &NoFile);
  }
  if (Info != nullptr) {
    FreePool(Info);
  }
  if (EFI_ERROR(Status)) {
    if (List != nullptr) {
      (VOID) EfiShellFreeFileList(&List);
    }
    *FileList = nullptr;
    return Status;
  }
  *FileList = List;
  return EFI_SUCCESS;
}

// Whether MetaiMatch would read Text as more than a plain name.
BOOLEAN HasWildcard(const CHAR16 *Text) {
  for (; *Text != u'\0'; Text++) {
    if (*Text == u'*' || *Text == u'?' || *Text == u'[') {
      return TRUE;
    }
  }
  return FALSE;
}

// Where the run of two or more directory parts without wildcards at the start of Pattern ends
// (at the '\' after the last of them), or NULL when there is no such run.
const CHAR16 *LiteralRunEnd(const CHAR16 *Pattern) {
  const CHAR16 *End = nullptr;
  UINTN Parts = 0;
  for (const CHAR16 *Part = Pattern;;) {
    const CHAR16 *Next = FindCharacter(Part, u'\\');
    if (Next == nullptr || Next == Part) {
      break;
    }
    BOOLEAN Literal = Next - Part > 2 || Part[0] != u'.' || (Next - Part == 2 && Part[1] != u'.');
    for (const CHAR16 *Walk = Part; Literal && Walk < Next; Walk++) {
      Literal = *Walk != u'*' && *Walk != u'?' && *Walk != u'[';
    }
    if (!Literal) {
      break;
    }
    End = Next;
    Parts++;
    Part = Next + 1;
  }
  return Parts >= 2 ? End : nullptr;
}

// The entry Name of the directory (one or more components), opened by its name: appended when
// it is the last component, else searched below. The volume finds the name, so an exact name
// wins over one that differs only in case.
[[nodiscard]] EFI_STATUS SearchNamedEntry(const CHAR16 *Name, const CHAR16 *Remaining,
                                          BOOLEAN MoreFollow,
                                          EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation,
                                          SHELL_FILE_HANDLE Directory,
                                          EFI_SHELL_FILE_INFO **FileList, const CHAR16 *BasePath,
                                          const CHAR16 *MapName, BOOLEAN *Named) {
  EFI_FILE_PROTOCOL *Opened = nullptr;
  EFI_STATUS Status = File(Directory)->Open(File(Directory), &Opened, const_cast<CHAR16 *>(Name),
                                            EFI_FILE_MODE_READ, 0);
  *Named = !EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The directories a run of components passes through are named as written.
  const CHAR16 *Leaf = Name;
  for (const CHAR16 *Walk = Name; *Walk != u'\0'; Walk++) {
    Leaf = *Walk == u'\\' ? Walk + 1 : Leaf;
  }
  CHAR16 *Through = nullptr;
  if (Leaf != Name) {
    UINTN Length = static_cast<UINTN>(Leaf - Name);
    auto *Passed = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
    if (Passed != nullptr) {
      CopyMem(Passed, Name, Length * sizeof(CHAR16));
      Through = Join(BasePath, Passed);
      FreePool(Passed);
    }
    if (Through == nullptr) {
      (VOID) CloseThroughShell(Opened);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_FILE_INFO *Info = GetFileInfo(Opened);
  EFI_SHELL_FILE_INFO *Entry =
      Info == nullptr
          ? nullptr
          : ShellFileInfoCreate(Info, Opened, Info->FileName[0] == u'\0' ? Leaf : Info->FileName,
                                Through != nullptr ? Through : BasePath);
  if (Through != nullptr) {
    FreePool(Through);
  }
  if (Entry == nullptr) {
    (VOID) CloseThroughShell(Opened);
    if (Info == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    FreePool(Info);
    return EFI_OUT_OF_RESOURCES;
  }
  FreePool(Info);
  if (MoreFollow) {
    Status = ShellFileSearch(Remaining, UnicodeCollation, Opened, FileList, Entry, MapName);
    ShellFileInfoFree(Entry);
    return Status;
  }
  (VOID) CloseThroughShell(Opened);
  Entry->Handle = nullptr;
  Status = Append(FileList, Entry);
  if (EFI_ERROR(Status)) {
    ShellFileInfoFree(Entry);
  }
  return Status;
}

// Opens the entry Name of Directory, which Entry describes, and searches the rest of the pattern
// below it; the opened handle is held in Entry while the search runs.
[[nodiscard]] EFI_STATUS SearchBelow(const CHAR16 *Remaining,
                                     EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation,
                                     EFI_FILE_PROTOCOL *Directory, const CHAR16 *Name,
                                     EFI_SHELL_FILE_INFO *Entry, EFI_SHELL_FILE_INFO **FileList,
                                     const CHAR16 *MapName) {
  EFI_FILE_PROTOCOL *Opened = nullptr;
  Entry->Status =
      Directory->Open(Directory, &Opened, const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Entry->Status)) {
    return Entry->Status;
  }
  Entry->Handle = Opened;
  EFI_STATUS Status =
      ShellFileSearch(Remaining, UnicodeCollation, Entry->Handle, FileList, Entry, MapName);
  (VOID) CloseThroughShell(Entry->Handle);
  Entry->Handle = nullptr;
  return Status;
}

// Every entry of the directory that matches Pattern: appended when it is the last component,
// else searched below. A matching entry that is a plain file, cannot be opened or holds no
// match is passed over, so that every matching directory is searched; only running out of
// memory ends the search.
[[nodiscard]] EFI_STATUS SearchMatchingEntries(const CHAR16 *Pattern, const CHAR16 *Remaining,
                                               BOOLEAN MoreFollow,
                                               EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation,
                                               SHELL_FILE_HANDLE Directory,
                                               EFI_SHELL_FILE_INFO **FileList,
                                               const CHAR16 *BasePath, const CHAR16 *MapName) {
  EFI_SHELL_FILE_INFO *Entries = nullptr;
  EFI_STATUS Status = ListDirectory(File(Directory), BasePath, &Entries);
  for (LIST_LINK *Link = Entries == nullptr ? nullptr : GetFirstNode(&Entries->Link);
       !EFI_ERROR(Status) && Link != nullptr && !IsListHeadNode(&Entries->Link, Link);
       Link = GetNodeAfter(&Entries->Link, Link)) {
    auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    if (!UnicodeCollation->MetaiMatch(UnicodeCollation, const_cast<CHAR16 *>(Entry->FileName),
                                      const_cast<CHAR16 *>(Pattern))) {
      continue;
    }
    if (MoreFollow) {
      if (!IsDotEntry(Entry->FileName) &&
          SearchBelow(Remaining, UnicodeCollation, File(Directory), Entry->FileName, Entry,
                      FileList, MapName) == EFI_OUT_OF_RESOURCES) {
        Status = EFI_OUT_OF_RESOURCES;
      }
      continue;
    }
    EFI_SHELL_FILE_INFO *Copy = ShellFileInfoDuplicate(Entry, FALSE);
    if (Copy == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else if (EFI_ERROR(Status = Append(FileList, Copy))) {
      ShellFileInfoFree(Copy);
    }
  }
  if (Entries != nullptr) {
    (VOID) EfiShellFreeFileList(&Entries);
  }
  return Status;
}

}  // namespace

EFI_SHELL_FILE_INFO *ShellFileInfoCreate(const EFI_FILE_INFO *Info, SHELL_FILE_HANDLE Handle,
                                         const CHAR16 *FileName, const CHAR16 *BasePath) {
  auto *Entry = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Entry == nullptr) {
    return nullptr;
  }
  if (Info != nullptr && Info->Size != 0) {
    Entry->Info = static_cast<EFI_FILE_INFO *>(AllocatePoolCopy(Info->Size, Info));
  }
  CHAR16 *Name = PoolStringCopy(FileName);
  CHAR16 *Full = BasePath == nullptr ? PoolStringCopy(FileName) : Join(BasePath, FileName);
  if ((Info != nullptr && Info->Size != 0 && Entry->Info == nullptr) || Name == nullptr ||
      Full == nullptr) {
    if (Entry->Info != nullptr) {
      FreePool(Entry->Info);
    }
    if (Name != nullptr) {
      FreePool(Name);
    }
    if (Full != nullptr) {
      FreePool(Full);
    }
    FreePool(Entry);
    return nullptr;
  }
  Entry->FileName = Name;
  Entry->FullName = PathNormalize(Full);
  Entry->Handle = Handle;
  Entry->Status = EFI_SUCCESS;
  return Entry;
}

EFI_SHELL_FILE_INFO *ShellFileInfoDuplicate(EFI_SHELL_FILE_INFO *Entry, BOOLEAN Keep) {
  auto *Copy = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Copy == nullptr) {
    return nullptr;
  }
  CHAR16 *Full = PoolStringCopy(Entry->FullName);
  CHAR16 *Name = PoolStringCopy(Entry->FileName);
  EFI_FILE_INFO *Info =
      Entry->Info == nullptr
          ? nullptr
          : static_cast<EFI_FILE_INFO *>(AllocatePoolCopy(Entry->Info->Size, Entry->Info));
  if (Full == nullptr || Name == nullptr || Info == nullptr) {
    if (Full != nullptr) {
      FreePool(Full);
    }
    if (Name != nullptr) {
      FreePool(Name);
    }
    if (Info != nullptr) {
      FreePool(Info);
    }
    FreePool(Copy);
    return nullptr;
  }
  Copy->FullName = Full;
  Copy->FileName = Name;
  Copy->Info = Info;
  Copy->Status = Entry->Status;
  Copy->Handle = Entry->Handle;
  if (!Keep) {
    Entry->Handle = nullptr;
  }
  return Copy;
}

VOID ShellFileInfoFree(EFI_SHELL_FILE_INFO *Entry) {
  if (Entry->Info != nullptr) {
    FreePool(Entry->Info);
  }
  if (Entry->FileName != nullptr) {
    FreePool(const_cast<CHAR16 *>(Entry->FileName));
  }
  if (Entry->FullName != nullptr) {
    FreePool(const_cast<CHAR16 *>(Entry->FullName));
  }
  if (Entry->Handle != nullptr) {
    (VOID) CloseThroughShell(Entry->Handle);
  }
  FreePool(Entry);
}

EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  while (!IsListEmpty(Head)) {
    LIST_LINK *Link = GetFirstNode(Head);
    RemoveListNode(Link);
    ShellFileInfoFree(reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link));
  }
  FreePool(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle,
                                         EFI_SHELL_FILE_INFO **FileList) {
  if (FileDirHandle == nullptr || FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *BasePath = ListingBasePath(FileDirHandle);
  if (BasePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ListDirectory(File(FileDirHandle), BasePath, FileList);
  FreePool(BasePath);
  return Status;
}

[[nodiscard]] EFI_STATUS ShellFileSearch(const CHAR16 *FilePattern,
                                         EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation,
                                         SHELL_FILE_HANDLE FileHandle,
                                         EFI_SHELL_FILE_INFO **FileList,
                                         const EFI_SHELL_FILE_INFO *ParentEntry,
                                         const CHAR16 *MapName) {
  if (FilePattern == nullptr || UnicodeCollation == nullptr || FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*FilePattern == u'\\') {
    FilePattern++;
  }
  const CHAR16 *Next = FindCharacter(FilePattern, u'\\');
  const CHAR16 *Remaining = Next == nullptr ? u"" : Next;
  UINTN Length = Next == nullptr ? StrLen(FilePattern) : static_cast<UINTN>(Next - FilePattern);
  auto *Component = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Component == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Component, FilePattern, Length * sizeof(CHAR16));

  EFI_STATUS Status = EFI_SUCCESS;
  if (*Component == u'\0' && *Remaining == u'\0') {
    EFI_SHELL_FILE_INFO *Entry;
    if (ParentEntry == nullptr) {
      EFI_FILE_INFO *Info = GetFileInfo(File(FileHandle));
      Entry = ShellFileInfoCreate(Info, FileHandle, u"\\", MapName);
      if (Info != nullptr) {
        FreePool(Info);
      }
    } else {
      Entry = ShellFileInfoDuplicate(const_cast<EFI_SHELL_FILE_INFO *>(ParentEntry), TRUE);
    }
    if (Entry == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Entry->Handle = nullptr;
      Status = Append(FileList, Entry);
      if (EFI_ERROR(Status)) {
        ShellFileInfoFree(Entry);
      }
    }
  } else {
    BOOLEAN MoreFollow = Next != nullptr;
    CHAR16 *BasePath = ParentEntry == nullptr ? RootBasePath(FileHandle, MapName)
                                              : BelowRootBasePath(ParentEntry, MapName);
    if (BasePath == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // A name that the directory holds is that entry, whatever characters it has: the
      // directories of the current directory and of a listing are names, not patterns, and
      // "p[ab]" names the folder p[ab], not its sibling pa. Only a component that names nothing
      // is matched as a pattern.
      BOOLEAN Pattern = HasWildcard(Component) || IsDotEntry(Component);
      BOOLEAN Named = FALSE;
      Status = EFI_NOT_FOUND;
      // Directory parts without wildcards are opened in one go: a deep path then costs one open
      // rather than one per level, at every level of a listing of its tree.
      if (const CHAR16 *RunEnd = LiteralRunEnd(FilePattern); RunEnd != nullptr) {
        UINTN RunLength = static_cast<UINTN>(RunEnd - FilePattern);
        auto *Run = static_cast<CHAR16 *>(AllocateZeroedPool((RunLength + 1) * sizeof(CHAR16)));
        Status = Run == nullptr ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
        if (Run != nullptr) {
          CopyMem(Run, FilePattern, RunLength * sizeof(CHAR16));
          Status = SearchNamedEntry(Run, RunEnd, TRUE, UnicodeCollation, FileHandle, FileList,
                                    BasePath, MapName, &Named);
          FreePool(Run);
        }
      }
      if (Named || Status == EFI_OUT_OF_RESOURCES) {
        // The whole run is there: what it holds is the answer.
      } else if (!IsDotEntry(Component)) {
        Status = SearchNamedEntry(Component, Remaining, MoreFollow, UnicodeCollation, FileHandle,
                                  FileList, BasePath, MapName, &Named);
      }
      if (!Named && Status != EFI_OUT_OF_RESOURCES && Pattern) {
        Status = SearchMatchingEntries(Component, Remaining, MoreFollow, UnicodeCollation,
                                       FileHandle, FileList, BasePath, MapName);
      }
      FreePool(BasePath);
    }
  }
  FreePool(Component);
  return IsEmpty(*FileList) ? EFI_NOT_FOUND : Status;
}

EFI_STATUS EFIAPI EfiShellFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList) {
  if (FilePattern == nullptr || FileList == nullptr ||
      FindCharacter(FilePattern, u':') == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Pattern = PoolStringCopy(FilePattern);
  if (Pattern == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Pattern);
  const CHAR16 *Colon = FindCharacter(Pattern, u':');
  UINTN MapLength = static_cast<UINTN>(Colon - Pattern) + 1;
  auto *MapName = static_cast<CHAR16 *>(AllocateZeroedPool((MapLength + 1) * sizeof(CHAR16)));
  if (MapName == nullptr) {
    FreePool(Pattern);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(MapName, Pattern, MapLength * sizeof(CHAR16));

  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  EFI_STATUS Status;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = Shell->GetDevicePathFromFilePath(Pattern);
  if (DevicePath == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    SHELL_FILE_HANDLE Root = nullptr;
    Status = Shell->OpenRoot(DevicePath, &Root);
    FreePool(DevicePath);
    if (!EFI_ERROR(Status)) {
      Status = ShellFileSearch(Colon + 1, ShellCommandUnicodeCollation(), Root, FileList, nullptr,
                               MapName);
      (VOID) Shell->CloseFile(Root);
    }
  }
  FreePool(MapName);
  FreePool(Pattern);
  return Status;
}

EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode,
                                       EFI_SHELL_FILE_INFO **FileList) {
  PathNormalize(Path);
  if (Path == nullptr || FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Rest = Path;
  if (Rest[0] == u'.' && Rest[1] == u'\\') {
    Rest += 2;
  }
  CHAR16 *Full;
  if (FindCharacter(Rest, u':') == nullptr) {
    const CHAR16 *Cwd = EfiShellGetCurDir(nullptr);
    if (Cwd == nullptr) {
      return EFI_NOT_FOUND;
    }
    if (*Rest == u'\\') {
      CHAR16 *Root = PoolStringCopy(Cwd);
      if (Root != nullptr) {
        while (PathDropLastItem(Root)) {
        }
      }
      CHAR16 *Front = Root == nullptr ? nullptr : Join(Root, u"\\");
      Full = Front == nullptr ? nullptr : Join(Front, Rest + 1);
      if (Root != nullptr) {
        FreePool(Root);
      }
      if (Front != nullptr) {
        FreePool(Front);
      }
    } else {
      CHAR16 *Front = Join(Cwd, u"\\");
      Full = Front == nullptr ? nullptr : Join(Front, Rest);
      if (Front != nullptr) {
        FreePool(Front);
      }
    }
  } else {
    Full = PoolStringCopy(Rest);
  }
  if (Full == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Full);
  EFI_STATUS Status = EfiShellFindFiles(Full, FileList);
  FreePool(Full);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Opened = FALSE;
  LIST_LINK *Head = &(*FileList)->Link;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHeadNode(Head, Link);
       Link = GetNodeAfter(Head, Link)) {
    auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    if (Entry->Status == EFI_SUCCESS && Entry->Handle == nullptr) {
      Entry->Status = ShellInfoObject.NewEfiShellProtocol->OpenFileByName(Entry->FullName,
                                                                          &Entry->Handle, OpenMode);
      Opened = TRUE;
    }
  }
  return Opened ? EFI_SUCCESS : EFI_NOT_FOUND;
}

namespace {
// Two entries are one file when their paths match as the shell compares names and the volume
// gave both the same name: a case-sensitive volume may hold a.txt and A.txt side by side.
BOOLEAN SameFile(const EFI_SHELL_FILE_INFO *First, const EFI_SHELL_FILE_INFO *Second) {
  return ShellCommandCompareNames(First->FullName, Second->FullName) == 0 &&
         StrCompare(First->FileName, Second->FileName) == 0;
}
}  // namespace

EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Sorted, the entries of one path stand together: each is compared with those before it in
  // its group only. Should the sort fail, every pair is compared.
  BOOLEAN Sorted = !EFI_ERROR(ShellFileListSort(FileList, nullptr, ShellSortFileListByFullName));
  LIST_LINK *Head = &(*FileList)->Link;
  LIST_LINK *GroupStart = GetFirstNode(Head);
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHeadNode(Head, Link);) {
    LIST_LINK *After = GetNodeAfter(Head, Link);
    auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
    if (Sorted &&
        ShellCommandCompareNames(reinterpret_cast<EFI_SHELL_FILE_INFO *>(GroupStart)->FullName,
                                 Entry->FullName) != 0) {
      GroupStart = Link;
    }
    for (LIST_LINK *Earlier = Sorted ? GroupStart : GetFirstNode(Head); Earlier != Link;
         Earlier = GetNodeAfter(Head, Earlier)) {
      if (SameFile(reinterpret_cast<EFI_SHELL_FILE_INFO *>(Earlier), Entry)) {
        RemoveListNode(Link);
        ShellFileInfoFree(Entry);
        break;
      }
    }
    Link = After;
  }
  return EFI_SUCCESS;
}
