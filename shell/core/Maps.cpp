// The shell protocol members that translate between map names, shell paths and device paths,
// and that read and change the current directories.
#include "shell/core/Maps.h"

#include "Protocol/BlockIo.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/MapList.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellPath.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Answers questions about the shell's map list, where each entry ties a name such as "fs0:" to a
// device path and a current directory. Paths are translated in both directions by finding the file
// system handle that a device path leads to. The current map is gShellCurMap, and the "cwd"
// variable holds its name and directory as text; the functions that change the current map or its
// directory write "cwd" afterwards, and relative paths are resolved against it. Some results are
// pool strings for the caller, while others belong to a map entry or go through ShellFreeLater.
EFI_GUID gFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
EFI_GUID gBlockIoGuid = gEfiBlockIoProtocolGuid;

CHAR16 *PoolStringCopy(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// A pool string of Length characters of Text.
CHAR16 *PoolStringPart(const CHAR16 *Text, UINTN Length) {
  // The zeroed buffer supplies the NUL after the copied part.
  auto *Part = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Part != nullptr) {
    CopyMem(Part, Text, Length * sizeof(CHAR16));
  }
  return Part;
}

// A pool string of the texts joined.
CHAR16 *Join(const CHAR16 *First, const CHAR16 *Second, const CHAR16 *Third = u"") {
  // The result is a new string and the inputs remain the caller's, which is why callers that build
  // a text in steps free the previous one themselves.
  UINTN Length = StrLen(First) + StrLen(Second) + StrLen(Third);
  auto *Text = static_cast<CHAR16 *>(AllocateZeroedPool((Length + 1) * sizeof(CHAR16)));
  if (Text != nullptr) {
    CopyMem(Text, First, StrLen(First) * sizeof(CHAR16));
    CopyMem(Text + StrLen(First), Second, StrLen(Second) * sizeof(CHAR16));
    CopyMem(Text + StrLen(First) + StrLen(Second), Third, StrLen(Third) * sizeof(CHAR16));
  }
  return Text;
}

const CHAR16 *FindColon(const CHAR16 *Text) {
  for (; *Text != u'\0'; Text++) {
    if (*Text == u':') {
      return Text;
    }
  }
  return nullptr;
}

BOOLEAN EndsWith(const CHAR16 *Text, CHAR16 Character) {
  UINTN Length = StrLen(Text);
  return Length != 0 && Text[Length - 1] == Character;
}

VOID DropTrailingBackslash(CHAR16 *Text) {
  UINTN Length = StrLen(Text);
  if (Length != 0 && Text[Length - 1] == u'\\') {
    Text[Length - 1] = u'\0';
  }
}

[[nodiscard]] EFI_STATUS DeleteMap(const CHAR16 *Mapping) {
  if (IsListEmpty(&gShellMapList)) {
    return EFI_NOT_FOUND;
  }
  SHELL_MAP_ENTRY *Entry = ShellCommandMapByName(Mapping);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  ShellMapEntryFree(Entry);
  return EFI_SUCCESS;
}

// LocateDevicePath moves the pointer it is given to the part of the path it did not match, so it
// works on a local one. *Rest then points into the caller's own path and must not be freed
// separately.
EFI_HANDLE LocateHandleOnPath(EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                              EFI_DEVICE_PATH_PROTOCOL **Rest) {
  auto *Copy = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, &Copy, &Handle))) {
    return nullptr;
  }
  if (Rest != nullptr) {
    *Rest = Copy;
  }
  return Handle;
}

// The current directory cut to its map's root.
CHAR16 *CurrentRoot(const CHAR16 *Cwd) {
  // The cutting is done on a copy, because Cwd may be the text of the "cwd" variable itself.
  CHAR16 *Root = PoolStringCopy(Cwd);
  if (Root != nullptr) {
    while (PathDropLastItem(Root)) {
    }
  }
  return Root;
}

}  // namespace

EFI_STATUS EFIAPI EfiShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                 const CHAR16 *Mapping) {
  if (Mapping == nullptr || !EndsWith(Mapping, u':')) {
    return EFI_INVALID_PARAMETER;
  }
  if (DevicePath == nullptr) {
    return DeleteMap(Mapping);
  }
  // The path must lead to a file system or a block device. This is checked before the old map is
  // deleted, so a refused path leaves that map in place.
  if (LocateHandleOnPath(&gFileSystemGuid, DevicePath, nullptr) == nullptr &&
      LocateHandleOnPath(&gBlockIoGuid, DevicePath, nullptr) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A replaced map that was current stays current under its new entry, at its root, and
  // "cwd" says so; the freed entry is never left current.
  SHELL_MAP_ENTRY *Old = ShellCommandMapByName(Mapping);
  // Worked out before DeleteMap, as the old entry cannot be looked at once it is freed.
  BOOLEAN WasCurrent = Old != nullptr && Old == gShellCurMap;
  (VOID) DeleteMap(Mapping);
  EFI_STATUS Status = ShellCommandAddMapEntry(Mapping, DevicePath, FALSE);
  if (!EFI_ERROR(Status) && WasCurrent) {
    // The node before the list head is the last one, so this relies on the new entry having been
    // added at the tail.
    gShellCurMap =
        reinterpret_cast<SHELL_MAP_ENTRY *>(GetNodeBefore(&gShellMapList, &gShellMapList));
    Status = ShellEnvSetInternal(u"cwd", gShellCurMap->MapName, TRUE);
  }
  return Status;
}

// Accepts the name with or without its colon, so "fs0" is looked up as "fs0:". The returned path
// belongs to the map entry: the caller must not free it, and it is gone once the map is deleted.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(const CHAR16 *Mapping) {
  if (Mapping == nullptr) {
    return nullptr;
  }
  CHAR16 *Name = EndsWith(Mapping, u':') ? PoolStringCopy(Mapping) : Join(Mapping, u":");
  if (Name == nullptr) {
    return nullptr;
  }
  SHELL_MAP_ENTRY *Entry = ShellCommandMapByName(Name);
  FreePool(Name);
  return Entry == nullptr ? nullptr : Entry->DevicePath;
}

// Several maps may share one device path, and their names come back joined as in "fs0:;hd0b:". On
// success *DevicePath is moved to its end node, so a caller that still needs the start must keep
// its own pointer; without a match it does not move.
const CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == nullptr || *DevicePath == nullptr) {
    return nullptr;
  }
  CHAR16 *Names = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&gShellMapList); !IsListHeadNode(&gShellMapList, Link);
       Link = GetNodeAfter(&gShellMapList, Link)) {
    auto *Entry = reinterpret_cast<SHELL_MAP_ENTRY *>(Link);
    if (ShellCommandCompareDevicePaths(&Entry->DevicePath, DevicePath) != 0) {
      continue;
    }
    CHAR16 *Joined =
        Names == nullptr ? PoolStringCopy(Entry->MapName) : Join(Names, u";", Entry->MapName);
    // The shorter text is freed whether or not the join worked, so running out of memory loses
    // nothing.
    if (Names != nullptr) {
      FreePool(Names);
    }
    Names = Joined;
    if (Names == nullptr) {
      return nullptr;
    }
  }
  if (Names == nullptr) {
    return nullptr;
  }
  while (!IsDevicePathEndTypeNode(*DevicePath)) {
    *DevicePath = GetNextDevicePathNode(*DevicePath);
  }
  (*DevicePath)->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  return static_cast<CHAR16 *>(ShellFreeLater(Names));
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(const CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  const CHAR16 *Colon = FindColon(Path);
  if (Colon == nullptr) {
    const CHAR16 *Cwd = EfiShellGetCurDir(nullptr);
    if (Cwd == nullptr) {
      return nullptr;
    }
    CHAR16 *Full;
    // With "fs0:\a" as the current directory, "\b" becomes "fs0:\b" and "b" becomes "fs0:\a\b".
    if (*Path == u'\\') {
      CHAR16 *Root = CurrentRoot(Cwd);
      // The root keeps its own "\": no second one goes in.
      Full = Root == nullptr ? nullptr : Join(Root, EndsWith(Root, u'\\') ? u"" : u"\\", Path + 1);
      if (Root != nullptr) {
        FreePool(Root);
      }
    } else {
      Full = Join(Cwd, u"\\", Path);
    }
    if (Full == nullptr) {
      return nullptr;
    }
    // The second call takes the branch with a map name. That relies on "cwd" holding a colon, as
    // the texts built from a map name here do.
    EFI_DEVICE_PATH_PROTOCOL *Result = EfiShellGetDevicePathFromFilePath(Full);
    FreePool(Full);
    return Result;
  }

  // The 1 takes the colon in: in "fs0:\a" it stands at index 3, so four characters make the name
  // "fs0:".
  CHAR16 *MapName = PoolStringPart(Path, static_cast<UINTN>(Colon - Path) + 1);
  if (MapName == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *MapPath = EfiShellGetDevicePathFromMap(MapName);
  FreePool(MapName);
  if (MapPath == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(MapPath);
  if (Copy == nullptr) {
    return nullptr;
  }
  // A map may stand for a block device without a file system; no file path can be built on such a
  // map.
  EFI_HANDLE Handle = LocateHandleOnPath(&gFileSystemGuid, Copy, nullptr);
  FreePool(Copy);
  if (Handle == nullptr) {
    return nullptr;
  }
  // Exactly one character after the map name names the root only when it is "\"; any other
  // single character is a name like every longer one.
  const CHAR16 *FilePart = Colon + 1;
  return CreateFileDevicePath(Handle, FilePart);
}

CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *DevicePathCopy = Path;
  // clang-format off
  ASSERT(DevicePathCopy != ((void *) 0));
  // clang-format on
  if (DevicePathCopy == nullptr) {
    return nullptr;
  }
  // Rest receives what follows the file system's own path, which should be the file path nodes
  // turned into text below.
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  EFI_HANDLE Handle = LocateHandleOnPath(&gFileSystemGuid, DevicePathCopy, &Rest);
  if (Handle == nullptr) {
    return nullptr;
  }
  SHELL_MAP_ENTRY *Found = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&gShellMapList); !IsListHeadNode(&gShellMapList, Link);
       Link = GetNodeAfter(&gShellMapList, Link)) {
    auto *Entry = reinterpret_cast<SHELL_MAP_ENTRY *>(Link);
    // Compares the handles the paths lead to rather than the paths themselves. The first map in
    // list order that matches gives the name.
    if (LocateHandleOnPath(&gFileSystemGuid, Entry->DevicePath, nullptr) == Handle) {
      Found = Entry;
      break;
    }
  }
  if (Found == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = PoolStringCopy(Found->MapName);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; Text != nullptr && !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    // Any other kind of node cannot be written as a file name, so the whole translation is given
    // up.
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
      FreePool(Text);
      return nullptr;
    }
    // Nodes in a device path may lie at odd addresses, so the node is copied to aligned memory
    // before its 16-bit characters are read.
    auto *Aligned =
        static_cast<FILEPATH_DEVICE_PATH *>(AllocatePoolCopy(GetDevicePathNodeLength(Node), Node));
    if (Aligned == nullptr) {
      FreePool(Text);
      return nullptr;
    }
    const CHAR16 *Name = Aligned->PathName;
    // Puts in a backslash just where neither side has one: "fs0:" and "a" give "fs0:\a", and
    // "fs0:" and "\a" give the same.
    CHAR16 *Longer =
        !EndsWith(Text, u'\\') && Name[0] != u'\\' ? Join(Text, u"\\", Name) : Join(Text, Name);
    FreePool(Aligned);
    FreePool(Text);
    Text = Longer;
  }
  return Text;
}

// Without a map name the answer is the "cwd" variable; with one it is put together from that map's
// entry. The caller frees neither.
const CHAR16 *EFIAPI EfiShellGetCurDir(const CHAR16 *FileSystemMapping) {
  if (IsListEmpty(&gShellMapList)) {
    return nullptr;
  }
  if (FileSystemMapping == nullptr) {
    return EfiShellGetEnv(u"cwd");
  }
  SHELL_MAP_ENTRY *Entry = ShellCommandMapByName(FileSystemMapping);
  if (Entry == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = Join(Entry->MapName,
                      Entry->CurrentDirectoryPath != nullptr ? Entry->CurrentDirectoryPath : u"");
  return static_cast<CHAR16 *>(ShellFreeLater(Text));
}

// Without FileSystem, Dir may name a map and so change the current one; with FileSystem, Dir must
// not contain a colon and the current map stays. A directory is stored without its trailing
// backslash, so the root is an empty text and "cwd" is then just "fs0:".
EFI_STATUS EFIAPI EfiShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir) {
  if (Dir == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsListEmpty(&gShellMapList)) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Copy = PoolStringCopy(Dir);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Copy);
  const CHAR16 *Colon = FindColon(Copy);
  SHELL_MAP_ENTRY *Entry;
  CHAR16 *NewDirectory = nullptr;
  BOOLEAN Keep = FALSE;

  if (FileSystem == nullptr) {
    if (Colon != nullptr) {
      CHAR16 *MapName = PoolStringPart(Copy, static_cast<UINTN>(Colon - Copy) + 1);
      Entry = MapName == nullptr ? nullptr : ShellCommandMapByName(MapName);
      if (MapName != nullptr) {
        FreePool(MapName);
      }
      if (Entry == nullptr) {
        FreePool(Copy);
        return EFI_NOT_FOUND;
      }
      gShellCurMap = Entry;
      // A bare map name such as "fs1:" switches to that map and keeps the directory it had before.
      if (Colon[1] == u'\0') {
        Keep = TRUE;
      } else {
        NewDirectory = PoolStringCopy(Colon + 1);
      }
    } else {
      Entry = gShellCurMap;
      if (Entry == nullptr) {
        FreePool(Copy);
        return EFI_NOT_FOUND;
      }
      NewDirectory = PoolStringCopy(Copy);
    }
  } else {
    // A Dir with its own map name and an unknown FileSystem both end as an invalid parameter.
    Entry = Colon == nullptr ? ShellCommandMapByName(FileSystem) : nullptr;
    if (Entry == nullptr) {
      FreePool(Copy);
      return EFI_INVALID_PARAMETER;
    }
    // A Dir that already starts at the root gets no second "\".
    NewDirectory = Copy[0] == u'\\' ? PoolStringCopy(Copy) : Join(u"\\", Copy);
  }
  // Colon points into Copy, so the copy can be freed only now that the map name and directory have
  // been taken from it.
  FreePool(Copy);

  if (!Keep) {
    if (NewDirectory == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Paths are later built by putting a backslash after the current directory, and one left here
    // would be doubled.
    DropTrailingBackslash(NewDirectory);
    if (Entry->CurrentDirectoryPath != nullptr) {
      FreePool(Entry->CurrentDirectoryPath);
    }
    Entry->CurrentDirectoryPath = NewDirectory;
  }
  // "cwd" describes the current map alone, so a change to another map's directory ends here.
  if (Entry != gShellCurMap) {
    return EFI_SUCCESS;
  }
  CHAR16 *Cwd = Join(Entry->MapName,
                     Entry->CurrentDirectoryPath != nullptr ? Entry->CurrentDirectoryPath : u"");
  if (Cwd == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellEnvSetInternal(u"cwd", Cwd, TRUE);
  FreePool(Cwd);
  return Status;
}
