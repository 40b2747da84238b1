// The command library's map list: every file system and block device the shell names, the
// current map, and the rebuild that numbers them and gives consistent names.
#include "shell/lib/MapList.h"

#include "Protocol/BlockIo.h"
#include "Protocol/SimpleFileSystem.h"
#include "shell/lib/ConsistMapping.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/QuickSort.h"
#include "support/uefi/UefiGlobals.h"

// Keeps the linked list of map entries that tie names such as FS0: to device paths.
// ShellCommandInitMapsAndPath drives the rebuild: it resets the counters, frees the old entries,
// collects the device paths of each protocol in sorted order, then names and adds them one at a
// time. File systems come first and also extend "path"; block devices follow. The current map
// points into this list, so freeing its entry clears it, and the rebuild looks it up again by name
// from "cwd".
constinit LIST_LINK gShellMapList = {&gShellMapList, &gShellMapList};
constinit SHELL_MAP_ENTRY *gShellCurMap = nullptr;

namespace {

constinit UINT64 mFsCounter = 0;
constinit UINT64 mBlkCounter = 0;

// Writable copies, because SortedDevicePaths takes a non-const EFI_GUID pointer.
EFI_GUID gFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
EFI_GUID gBlockIoGuid = gEfiBlockIoProtocolGuid;

// The device paths of every handle with Protocol, sorted by their text; NULL when there are
// none.
EFI_DEVICE_PATH_PROTOCOL **SortedDevicePaths(EFI_GUID *Protocol, UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Protocol, nullptr, Count, &Handles)) ||
      *Count == 0) {
    *Count = 0;
    return nullptr;
  }
  // Sized for every handle found, so the filtered array below always fits.
  auto **Paths =
      static_cast<EFI_DEVICE_PATH_PROTOCOL **>(AllocateZeroedPool(*Count * sizeof(VOID *)));
  if (Paths != nullptr) {
    UINTN Used = 0;
    for (UINTN Index = 0; Index < *Count; Index++) {
      // Handles without a device path are skipped, which closes the gaps: Used may end below the
      // handle count and becomes the returned count.
      if (EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]); Path != nullptr) {
        Paths[Used++] = Path;
      }
    }
    *Count = Used;
    // Sorting by text makes the numbers handed out later follow the device paths and not the order
    // in which handles were returned.
    QuickSortArray(Paths, Used, sizeof(VOID *), ShellCommandCompareDevicePaths);
  }
  // Only the handle buffer is released here; on success the caller must free the returned array,
  // but not the paths it points to.
  FreePool(Handles);
  return Paths;
}

// Appends three directories of the map to "path". With no earlier value and Name "FS0:" the result
// is "FS0:\efi\tools\;FS0:\efi\boot\;FS0:\".
[[nodiscard]] EFI_STATUS AddPathEntries(const CHAR16 *Name) {
  const CHAR16 *Old = gEfiShellProtocol->GetEnv(u"path");
  CHAR16 *Path = nullptr;
  UINTN Size = 0;
  BOOLEAN Ok = TRUE;
  // The separator is added only after an existing value, so the new "path" does not begin with
  // ";".
  if (Old != nullptr && *Old != u'\0') {
    Ok = StrAppendGrow(&Path, &Size, Old, 0) != nullptr &&
         StrAppendGrow(&Path, &Size, u";", 0) != nullptr;
  }
  static constexpr const CHAR16 *kDirectories[] = {u"\\efi\\tools\\;", u"\\efi\\boot\\;", u"\\"};
  for (const CHAR16 *Directory : kDirectories) {
    // Once one append fails, Ok stops all later ones and SetEnv is not reached, so a partly built
    // value is never published.
    Ok = Ok && StrAppendGrow(&Path, &Size, Name, 0) != nullptr &&
         StrAppendGrow(&Path, &Size, Directory, 0) != nullptr;
  }
  EFI_STATUS Status = Ok ? gEfiShellProtocol->SetEnv(u"path", Path, TRUE) : EFI_OUT_OF_RESOURCES;
  if (Path != nullptr) {
    FreePool(Path);
  }
  return Status;
}

}  // namespace

VOID ShellMapEntryFree(SHELL_MAP_ENTRY *Entry) {
  // Must come before the entry is freed, or gShellCurMap would point at released memory.
  if (gShellCurMap == Entry) {
    gShellCurMap = nullptr;
  }
  RemoveListNode(&Entry->Link);
  FreePool(Entry->DevicePath);
  FreePool(Entry->MapName);
  // Entries start zeroed and get no directory when added, so this may be NULL; the name and device
  // path are set in every entry that reaches the list.
  if (Entry->CurrentDirectoryPath != nullptr) {
    FreePool(Entry->CurrentDirectoryPath);
  }
  FreePool(Entry);
}

VOID ShellCommandFreeMapList() {
  while (!IsListEmpty(&gShellMapList)) {
    // The cast relies on Link being the first member of SHELL_MAP_ENTRY. Each call unlinks its
    // entry, which is what ends the loop.
    ShellMapEntryFree(reinterpret_cast<SHELL_MAP_ENTRY *>(GetFirstNode(&gShellMapList)));
  }
}

CHAR16 *ShellCommandNextMapName(UINTN Kind) {
  constexpr UINTN kNameSize = 32;
  auto *Name = static_cast<CHAR16 *>(AllocateZeroedPool(kNameSize * sizeof(CHAR16)));
  if (Name == nullptr) {
    return nullptr;
  }
  // The counter moves on with each name made, whether or not the caller goes on to use it. The
  // returned name includes the colon and belongs to the caller.
  if (Kind == 0) {
    UnicodeBufferPrint(Name, kNameSize * sizeof(CHAR16), u"FS%d:", mFsCounter++);
  } else {
    UnicodeBufferPrint(Name, kNameSize * sizeof(CHAR16), u"BLK%d:", mBlkCounter++);
  }
  return Name;
}

SHELL_MAP_ENTRY *ShellCommandMapByName(const CHAR16 *Name) {
  for (LIST_LINK *Link = GetFirstNode(&gShellMapList); !IsListHeadNode(&gShellMapList, Link);
       Link = GetNodeAfter(&gShellMapList, Link)) {
    auto *Entry = reinterpret_cast<SHELL_MAP_ENTRY *>(Link);
    // Stored names keep their colon, so a lookup needs "FS0:" and not "FS0".
    if (ShellCommandCompareNames(Entry->MapName, Name) == 0) {
      return Entry;
    }
  }
  return nullptr;
}

[[nodiscard]] EFI_STATUS ShellCommandAddMapEntry(const CHAR16 *Name,
                                                 const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 BOOLEAN AddToPath) {
  auto *Entry = static_cast<SHELL_MAP_ENTRY *>(AllocateZeroedPool(sizeof(SHELL_MAP_ENTRY)));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->MapName = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Name), Name));
  Entry->DevicePath = DuplicateDevicePath(DevicePath);
  // Both copies are checked together, so whichever one succeeded is released along with the entry
  // and nothing half-filled is linked.
  if (Entry->MapName == nullptr || Entry->DevicePath == nullptr) {
    if (Entry->MapName != nullptr) {
      FreePool(Entry->MapName);
    }
    if (Entry->DevicePath != nullptr) {
      FreePool(Entry->DevicePath);
    }
    FreePool(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  // Adding at the tail keeps the list in naming order, and for equal names ShellCommandMapByName
  // finds the earlier one.
  InsertNodeAtTail(&gShellMapList, &Entry->Link);
  if (AddToPath) {
    EFI_STATUS Status = AddPathEntries(Name);
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ShellCommandInitMapsAndPath() {
  mFsCounter = 0;
  mBlkCounter = 0;
  (VOID) gEfiShellProtocol->SetEnv(u"path", u"", TRUE);
  // Read before the list is freed, since freeing the current entry sets gShellCurMap to NULL.
  BOOLEAN HadCurrent = gShellCurMap != nullptr;
  ShellCommandFreeMapList();

  UINTN FsCount = 0;
  EFI_DEVICE_PATH_PROTOCOL **FsPaths = SortedDevicePaths(&gFileSystemGuid, &FsCount);
  UINTN BlkCount = 0;
  EFI_DEVICE_PATH_PROTOCOL **BlkPaths = SortedDevicePaths(&gBlockIoGuid, &BlkCount);
  if (FsPaths == nullptr && BlkPaths == nullptr) {
    return EFI_NOT_FOUND;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  if (FsPaths != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
    Status = ConsistMappingTableBuild(&Table);
    // Each file system gets up to two entries for one device path: the numbered name and, if there
    // is one, the consistent name. Only the numbered one is added to "path", so its directories
    // are not listed twice. A failed table build skips the loop.
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < FsCount; Index++) {
      CHAR16 *NewDefaultName = ShellCommandNextMapName(0);
      // clang-format off
      ASSERT(NewDefaultName != ((void *) 0));
      // clang-format on
      if (NewDefaultName == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Status = ShellCommandAddMapEntry(NewDefaultName, FsPaths[Index], TRUE);
      ASSERT_EFI_ERROR(Status);
      // The entry holds its own copy of the name.
      FreePool(NewDefaultName);
      if (CHAR16 *Consistent = ConsistMappingName(FsPaths[Index], Table);
          !EFI_ERROR(Status) && Consistent != nullptr) {
        Status = ShellCommandAddMapEntry(Consistent, FsPaths[Index], FALSE);
        ASSERT_EFI_ERROR(Status);
        FreePool(Consistent);
      }
    }
    if (Table != nullptr) {
      (VOID) ConsistMappingTableFree(Table);
    }
    FreePool(FsPaths);
    // The old current entry is gone, so its replacement is found through the map name at the start
    // of "cwd".
    if (!EFI_ERROR(Status) && HadCurrent) {
      const CHAR16 *Cwd = gEfiShellProtocol->GetEnv(u"cwd");
      if (Cwd != nullptr) {
        UINTN Length = 0;
        // For "FS0:\efi" this stops at Length 3, the index of the colon.
        while (Cwd[Length] != u'\0' && Cwd[Length] != u':') {
          Length++;
        }
        if (Cwd[Length] != u':') {
          Status = EFI_UNSUPPORTED;
        } else {
          // Room for the name, the colon and the terminator: Length 3 gives 5 characters, and the
          // copy through index 3 leaves the last one zero.
          CHAR16 *MapName =
              static_cast<CHAR16 *>(AllocateZeroedPool((Length + 2) * sizeof(CHAR16)));
          if (MapName == nullptr) {
            Status = EFI_OUT_OF_RESOURCES;
          } else {
            for (UINTN Index = 0; Index <= Length; Index++) {
              MapName[Index] = Cwd[Index];
            }
            // Stays NULL when no rebuilt entry carries that name.
            gShellCurMap = ShellCommandMapByName(MapName);
            FreePool(MapName);
          }
        }
      }
    }
  }

  // A handle with both protocols is in both arrays, so it gets a BLK name as well as its FS name.
  // After an earlier error the loop does nothing, but the array is still freed.
  if (BlkPaths != nullptr) {
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < BlkCount; Index++) {
      CHAR16 *NewDefaultName = ShellCommandNextMapName(1);
      // clang-format off
      ASSERT(NewDefaultName != ((void *) 0));
      // clang-format on
      if (NewDefaultName == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Status = ShellCommandAddMapEntry(NewDefaultName, BlkPaths[Index], FALSE);
      ASSERT_EFI_ERROR(Status);
      FreePool(NewDefaultName);
    }
    FreePool(BlkPaths);
  }
  return Status;
}
