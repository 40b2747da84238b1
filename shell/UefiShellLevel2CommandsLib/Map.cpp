// map: shows the map names of file-system and block devices (standard and consistent names),
// defines and deletes names, rebuilds the table and adds names for new file systems.
#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/SimpleTextOut.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ConsistMapping.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/MapList.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/QuickSort.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Lists, defines and deletes the names that the shell maps to device paths. CmdMap parses the
// options and takes one route: DeleteName for -d, DisplayFiltered for the filter options, Define
// for a name with a target, or MapDisplayAll directly for a plain listing. The listing routes meet
// in MapDisplayAll, which walks the file-system handles and then the remaining block devices; for
// each, MapDisplayOne fetches the ';'-separated name list and Selected decides whether it is
// shown. The table is reached through the shell protocol and no state is kept here between calls;
// a DISPLAY value carries the request down.
constexpr OPTION_TABLE_ENTRY kMapOptions[] = {
    {u"-d", OptionValue}, {u"-r", OptionFlag},    {u"-v", OptionFlag},
    {u"-c", OptionFlag},  {u"-f", OptionFlag},    {u"-u", OptionFlag},
    {u"-t", OptionValue}, {u"-sfo", OptionValue}, {nullptr, OptionEnd},
};

VOID Report(EFI_STRING_ID Id, const CHAR16 *Text = nullptr) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, Id, gShellLevel2HiiHandle, u"map", Text);
}

BOOLEAN IsDigitChar(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

// Searches the ';'-separated names for Target, as a pattern with Meta; with SkipNumbers the
// digits and ':' at each name's end are left out first. The match's copy goes to *Match.
BOOLEAN MapListSearch(const CHAR16 *List, const CHAR16 *Target, CHAR16 **Match, BOOLEAN Meta,
                      BOOLEAN SkipNumbers) {
  // Without a collation protocol a pattern can only match by the exact, case-sensitive comparison
  // below; with one, patterns match regardless of case.
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCommandUnicodeCollation();
  for (const CHAR16 *Item = List; Item != nullptr && *Item != u'\0';) {
    while (*Item == u';') {
      ++Item;
    }
    UINTN Length = 0;
    while (Item[Length] != u'\0' && Item[Length] != u';') {
      ++Length;
    }
    // Only separators were left, as after a trailing ';', so the search ends without a match.
    if (Length == 0) {
      break;
    }
    auto *Copy = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
    // Running out of memory looks the same to the caller as a name that is not in the list.
    if (Copy == nullptr) {
      return FALSE;
    }
    CopyMem(Copy, Item, Length * sizeof(CHAR16));
    if (SkipNumbers) {
      UINTN End = Length;
      // The first character is kept even when it is a digit or ':', so the copy never becomes
      // empty. FS0: becomes FS, while HD0a0b1: becomes HD0a0b because the letter b stops the
      // trimming.
      while (End > 1 && (IsDigitChar(Copy[End - 1]) || Copy[End - 1] == u':')) {
        Copy[--End] = u'\0';
      }
    }
    BOOLEAN Found = (Meta && Collation != nullptr &&
                     Collation->MetaiMatch(Collation, Copy, (CHAR16 *)Target)) ||
                    StrCompare(Copy, Target) == 0;
    // A match hands the pool copy to the caller, who must free it; it is the trimmed text when
    // SkipNumbers is set. Without a match *Match is left as it was, so callers that test it must
    // set it to null first.
    if (Found) {
      if (Match != nullptr) {
        *Match = Copy;
      } else {
        FreePool(Copy);
      }
      return TRUE;
    }
    FreePool(Copy);
    Item += Length;
  }
  return FALSE;
}

// Goes through the whole list for one target before trying the next, so the order of Targets, not
// the order of the names, decides which match is returned.
BOOLEAN SearchAny(const CHAR16 *List, const CHAR16 *const *Targets, UINTN Count, CHAR16 **Match,
                  BOOLEAN Meta, BOOLEAN SkipNumbers) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (MapListSearch(List, Targets[Index], Match, Meta, SkipNumbers)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Walks to the end of the path without stopping at a hit, so the last node that is recognised
// decides: a hard-drive partition node after an ACPI floppy node gives the hard-disk text. Path
// must not be null.
EFI_STRING_ID MediaType(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_STRING_ID Id = STR_MAP_MEDIA_UNKNOWN;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH &&
        DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      Id = STR_MAP_MEDIA_HARDDISK;
    } else if (DevicePathType(Node) == MEDIA_DEVICE_PATH &&
               DevicePathSubType(Node) == MEDIA_CDROM_DP) {
      // An ACPI node is only looked into when its length covers the 4-byte header and the 4-byte
      // hardware ID behind it. The ID is copied out because device-path nodes need not be aligned.
      Id = STR_MAP_MEDIA_CDROM;
    } else if (DevicePathType(Node) == ACPI_DEVICE_PATH && GetDevicePathNodeLength(Node) >= 8) {
      UINT32 Hid = 0;
      CopyMem(&Hid, (const UINT8 *)Node + 4, sizeof(Hid));
      // The upper half of the ID is the device number; 0x060441D0 shifted right by 16 gives
      // 0x0604.
      if ((Hid >> 16) == 0x0604) {
        Id = STR_MAP_MEDIA_FLOPPY;
      }
    }
  }
  return Id;
}

// The first messaging node settles the answer and later ones are not looked at; a path without a
// messaging node counts as fixed.
BOOLEAN IsRemovable(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      return DevicePathSubType(Node) == MSG_SCSI_DP || DevicePathSubType(Node) == MSG_USB_DP;
    }
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE Handle) {
  EFI_GUID Guid = gEfiDevicePathProtocolGuid;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Handle, &Guid, (VOID **)&Path)) ? nullptr : Path;
}

// The list with one name and its ';' taken out, and no trailing ';'.
CHAR16 *ListWithout(const CHAR16 *List, const CHAR16 *Name) {
  // The result is never longer than List, so its size is enough, and the zeroed pool supplies the
  // terminator. FS0:;HD0a1:;BLK2: without HD0a1: gives FS0:;BLK2:. The caller frees it.
  auto *Rest = (CHAR16 *)AllocateZeroedPool(StrSize(List));
  if (Rest == nullptr) {
    return nullptr;
  }
  UINTN Out = 0;
  UINTN NameLength = StrLen(Name);
  BOOLEAN Removed = FALSE;
  for (const CHAR16 *Item = List; *Item != u'\0';) {
    UINTN Length = 0;
    while (Item[Length] != u'\0' && Item[Length] != u';') {
      ++Length;
    }
    // The comparison is exact and case-sensitive, and only the first equal name is dropped; a
    // repeated one stays.
    BOOLEAN Skip =
        !Removed && Length == NameLength && CompareMem(Item, Name, Length * sizeof(CHAR16)) == 0;
    if (Skip) {
      Removed = TRUE;
    } else if (Length > 0) {
      // The separator is written before each kept name but the first, so removing the first or
      // last name leaves no stray ';'.
      if (Out > 0) {
        Rest[Out++] = u';';
      }
      CopyMem(Rest + Out, Item, Length * sizeof(CHAR16));
      Out += Length;
    }
    Item += Length;
    if (*Item == u';') {
      ++Item;
    }
  }
  return Rest;
}

// What to show, passed by value. The strings are borrowed and must outlive the call. A non-null
// Name takes the place of the Consist and Normal tests, while TypePattern is set by MapDisplayAll
// from one -t word. Callers fill it by position, so the field order matters.
struct DISPLAY {
  BOOLEAN Verbose;
  BOOLEAN Consist;
  BOOLEAN Normal;
  const CHAR16 *TypePattern;
  BOOLEAN Sfo;
  const CHAR16 *Name;
};

// Used only to ask whether some name matches, so the order of these patterns has no effect.
constexpr const CHAR16 *kConsistSelect[] = {u"HD*", u"CD*", u"F*", u"FP*"};
// Here the order is a priority, since the first pattern that matches chooses the name displayed:
// FP* stands before F*, which would also match the same names.
constexpr const CHAR16 *kConsistShown[] = {u"HD*", u"CD*", u"FP*", u"F*"};
// Compared without wildcards after the trailing digits and ':' are trimmed, so FS0: and BLK12:
// match as FS and BLK.
constexpr const CHAR16 *kNormalKinds[] = {u"FS", u"BLK"};

BOOLEAN Selected(const DISPLAY &Display, const CHAR16 *List) {
  if (Display.Name != nullptr) {
    // Mapped names end with ':', so one is added when the user left it out: fs0 is searched as
    // fs0:. The empty-name test keeps the index of the last character from wrapping below zero.
    CHAR16 *Pattern = Display.Name[0] != u'\0' && Display.Name[StrLen(Display.Name) - 1] == u':'
                          ? (CHAR16 *)AllocatePoolCopy(StrSize(Display.Name), Display.Name)
                          : Level2Concat(Display.Name, u":");
    BOOLEAN Found = Pattern != nullptr && MapListSearch(List, Pattern, nullptr, TRUE, FALSE);
    if (Pattern != nullptr) {
      FreePool(Pattern);
    }
    if (Found) {
      return TRUE;
    }
  } else if ((Display.Consist && SearchAny(List, kConsistSelect, 4, nullptr, TRUE, TRUE)) ||
             (Display.Normal && SearchAny(List, kNormalKinds, 2, nullptr, FALSE, TRUE))) {
    return TRUE;
  }
  // The type pattern adds to the tests above rather than narrowing them: -c with -t hd shows what
  // either one selects.
  return Display.TypePattern != nullptr &&
         MapListSearch(List, Display.TypePattern, nullptr, TRUE, TRUE);
}

[[nodiscard]] EFI_STATUS MapDisplayOne(const DISPLAY &Display, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOf(Handle);
  // GetMapFromDevicePath moves the pointer it is given along the path, so it gets a copy; Path is
  // needed unmoved for the text and media lookups below.
  EFI_DEVICE_PATH_PROTOCOL *Lookup = Path;
  const CHAR16 *List = Path == nullptr ? nullptr : gEfiShellProtocol->GetMapFromDevicePath(&Lookup);
  if (List == nullptr || !Selected(Display, List)) {
    return EFI_NOT_FOUND;
  }
  // The first name is the standard one; the rest are its aliases.
  UINTN FirstLength = 0;
  while (List[FirstLength] != u'\0' && List[FirstLength] != u';') {
    ++FirstLength;
  }
  CHAR16 *Name = nullptr;
  CHAR16 *Aliases = nullptr;
  // Aliases start after the first ';', or are the empty string at the terminator when the device
  // has a single name.
  const CHAR16 *Others = List[FirstLength] == u';' ? List + FirstLength + 1 : List + FirstLength;
  // With -c alone a consistent name leads the line. Only the names after the first are searched,
  // because F* would also match a standard name such as FS0:. From FS0:;HD0a1:;BLK2: the line
  // shows HD0a1: with the aliases FS0:;BLK2:. If none matches, Name is still null and the standard
  // name is used.
  if (Display.Consist && !Display.Normal &&
      SearchAny(Others, kConsistShown, 4, &Name, TRUE, FALSE)) {
    Aliases = ListWithout(List, Name);
  } else {
    Name = (CHAR16 *)AllocateZeroedPool((FirstLength + 1) * sizeof(CHAR16));
    if (Name != nullptr) {
      CopyMem(Name, List, FirstLength * sizeof(CHAR16));
    }
    Aliases = (CHAR16 *)AllocatePoolCopy(StrSize(Others), Others);
  }
  CHAR16 *PathText = ConvertDevicePathToText(Path, TRUE, FALSE);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  // A missing path text is printed as an empty string, but without a name or alias buffer the
  // device is not shown and does not count as shown.
  if (Name != nullptr && Aliases != nullptr) {
    Status = EFI_SUCCESS;
    const CHAR16 *Text = PathText == nullptr ? u"" : PathText;
    if (Display.Sfo) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MAP_SFO_MAPPINGS, gShellLevel2HiiHandle, Name,
                                Text, Display.Consist ? u"" : Aliases);
    } else {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MAP_ENTRY, gShellLevel2HiiHandle, Name,
                                Aliases, Text);
      // The extra details are left out when a -t word selected the device.
      if (Display.Verbose && Display.TypePattern == nullptr) {
        CHAR16 *MediaText = HiiGetStringById(gShellLevel2HiiHandle, MediaType(Path), nullptr);
        const CHAR16 *CurrentDirectory = ShellCurDirGet(Name);
        (VOID)
            ShellPrintStringId(-1, -1, nullptr, STR_MAP_ENTRY_VERBOSE, gShellLevel2HiiHandle,
                               (UINTN)HandleToIndex(Handle), MediaText == nullptr ? u"" : MediaText,
                               IsRemovable(Path) ? u"Yes" : u"No",
                               CurrentDirectory == nullptr ? u"" : CurrentDirectory);
        if (MediaText != nullptr) {
          FreePool(MediaText);
        }
      }
    }
  }
  VOID *Buffers[] = {Name, Aliases, PathText};
  for (VOID *Buffer : Buffers) {
    if (Buffer != nullptr) {
      FreePool(Buffer);
    }
  }
  return Status;
}

// The handles of a protocol in a pool buffer; EFI_NOT_FOUND leaves *Count 0.
[[nodiscard]] EFI_STATUS HandlesOf(const EFI_GUID &Protocol, EFI_HANDLE **Handles, UINTN *Count) {
  *Handles = nullptr;
  *Count = 0;
  // The boot service takes a non-const GUID pointer, hence the local copy.
  EFI_GUID Guid = Protocol;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, Count, Handles);
  if (Status == EFI_NOT_FOUND) {
    *Count = 0;
    // No handles is an ordinary empty result here, so callers loop zero times and only real
    // failures reach them as errors.
    return EFI_SUCCESS;
  }
  return Status;
}

SHELL_STATUS MapDisplayAll(DISPLAY Display, const CHAR16 *TypeWord, BOOLEAN Header) {
  // Nothing to select by: reached for instance by -t without a value when neither -c nor -f nor a
  // name is given.
  if (!Display.Consist && !Display.Normal && Display.Name == nullptr && TypeWord == nullptr) {
    Report(STR_GEN_TOO_FEW);
    return SHELL_INVALID_PARAMETER;
  }
  if (TypeWord != nullptr) {
    static constexpr const CHAR16 *kWords[] = {u"cd", u"hd", u"fp"};
    static constexpr const CHAR16 *kPatterns[] = {u"cd*", u"hd*", u"fp*"};
    Display.TypePattern = nullptr;
    for (UINTN Index = 0; Index < 3; ++Index) {
      // Only the first two characters are compared, in lower case: hd and hdd both give hd*, while
      // HD, a lone h and the empty word after a trailing comma are refused.
      if (TypeWord[0] == kWords[Index][0] && TypeWord[0] != u'\0' &&
          TypeWord[1] == kWords[Index][1]) {
        Display.TypePattern = kPatterns[Index];
      }
    }
    if (Display.TypePattern == nullptr) {
      Report(STR_GEN_PARAM_INV, TypeWord);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Header) {
    if (Display.Sfo) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_SFO_HEADER, gShellLevel2HiiHandle, u"map");
    } else {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MAP_HEADER, gShellLevel2HiiHandle);
    }
  }
  // Two passes: handles with a file system first, then block devices without one. The count across
  // both decides whether the nothing-found message is printed.
  UINTN Shown = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(HandlesOf(gEfiSimpleFileSystemProtocolGuid, &Handles, &Count))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    Shown += MapDisplayOne(Display, Handles[Index]) == EFI_SUCCESS ? 1 : 0;
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  if (EFI_ERROR(HandlesOf(gEfiBlockIoProtocolGuid, &Handles, &Count))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_GUID FileSystem = gEfiSimpleFileSystemProtocolGuid;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // A handle that carries both protocols was already handled in the first pass; without this
    // test it would be listed twice.
    if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], &FileSystem, nullptr, gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
      Shown += MapDisplayOne(Display, Handles[Index]) == EFI_SUCCESS ? 1 : 0;
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
  if (Shown == 0) {
    // The message goes on the row above the cursor, over the last line printed: with the cursor on
    // row 5 it lands on row 4. On row 0 or without a console both values are -1, as in the
    // ordinary prints.
    INT32 Column = gST->ConOut == nullptr ? -1 : gST->ConOut->Mode->CursorColumn;
    INT32 Row = gST->ConOut == nullptr || gST->ConOut->Mode->CursorRow == 0
                    ? -1
                    : gST->ConOut->Mode->CursorRow - 1;
    (VOID) ShellPrintStringId(Row < 0 ? -1 : Column, Row, nullptr,
                              Display.Name != nullptr ? STR_MAP_NF : STR_MAP_NOF,
                              gShellLevel2HiiHandle, u"map", Display.Name);
  }
  // A listing that matched nothing has printed its message but still returns success.
  return SHELL_SUCCESS;
}

// Removes at most one name from this device, the first that matches the pattern. The matched copy
// is passed on because SetMap needs the real name, not the pattern; a null device path tells it to
// delete.
[[nodiscard]] EFI_STATUS MapDeleteOne(const CHAR16 *Name, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOf(Handle);
  EFI_DEVICE_PATH_PROTOCOL *Lookup = Path;
  const CHAR16 *List = Path == nullptr ? nullptr : gEfiShellProtocol->GetMapFromDevicePath(&Lookup);
  CHAR16 *Match = nullptr;
  if (List == nullptr || !MapListSearch(List, Name, &Match, TRUE, FALSE)) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = gEfiShellProtocol->SetMap(nullptr, Match);
  FreePool(Match);
  return Status;
}

SHELL_STATUS DeleteName(const CHAR16 *Name) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_GUID Guid = gEfiDevicePathProtocolGuid;
  // All device-path handles are searched, not just file systems and block devices, since Define
  // can name any handle with a device path.
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles);
  BOOLEAN Deleted = FALSE;
  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < Count; ++Index) {
      // The call stands before the || so that it still runs after an earlier success; a pattern
      // can thus delete names on several devices. Swapping the operands would stop at the first
      // one.
      Deleted = MapDeleteOne(Name, Handles[Index]) == EFI_SUCCESS || Deleted;
    }
    FreePool(Handles);
  } else if (Status == EFI_ACCESS_DENIED) {
    Report(STR_GEN_ERR_AD);
    return SHELL_ACCESS_DENIED;
  } else if (Status != EFI_NOT_FOUND) {
    (VOID)
        ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"map", Status);
    return SHELL_UNSUPPORTED;
  }
  // Also reached when no handle was found at all, which is reported as an unknown name.
  if (!Deleted) {
    Report(STR_MAP_NF, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Drivers notice changed media on a read.
VOID RefreshMedia() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(HandlesOf(gEfiBlockIoProtocolGuid, &Handles, &Count))) {
    return;
  }
  EFI_GUID Guid = gEfiBlockIoProtocolGuid;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    // Partitions are skipped, so only the underlying devices are read. The read asks for zero
    // bytes, which is why it needs no buffer, and its result is ignored since only the driver's
    // media check matters.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &Guid, (VOID **)&BlockIo)) &&
        !BlockIo->Media->LogicalPartition) {
      (VOID) BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, nullptr);
    }
  }
  if (Handles != nullptr) {
    FreePool(Handles);
  }
}

// Standard and consistent names for file systems that have none yet, in device-path order.
[[nodiscard]] EFI_STATUS AddNewFileSystems() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = HandlesOf(gEfiSimpleFileSystemProtocolGuid, &Handles, &Count);
  if (EFI_ERROR(Status) || Count == 0) {
    return Status;
  }
  auto *Paths =
      (EFI_DEVICE_PATH_PROTOCOL **)AllocateZeroedPool(Count * sizeof(EFI_DEVICE_PATH_PROTOCOL *));
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  if (Paths == nullptr) {
    FreePool(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN PathCount = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // The slot is filled before it is known to be good; a null path leaves PathCount unchanged, so
    // the next handle overwrites it and the array stays dense.
    if ((Paths[PathCount] = DevicePathOf(Handles[Index])) != nullptr) {
      ++PathCount;
    }
  }
  FreePool(Handles);
  // Names are handed out in loop order, so sorting first makes the numbering follow the path text
  // rather than the handle order.
  QuickSortArray(Paths, PathCount, sizeof(Paths[0]), CompareDevicePathsByText);
  Status = ConsistMappingTableBuild(&Table);
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < PathCount; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL *Lookup = Paths[Index];
    // Any existing name counts, including one the user defined, so such a device gets nothing new.
    if (gEfiShellProtocol->GetMapFromDevicePath(&Lookup) != nullptr) {
      continue;
    }
    CHAR16 *Name = ShellCommandNextMapName(0);
    Status = Name == nullptr ? EFI_OUT_OF_RESOURCES : gEfiShellProtocol->SetMap(Paths[Index], Name);
    if (Name != nullptr) {
      FreePool(Name);
    }
    // A device without a consistent name keeps just its standard one, and that is no error. A
    // failed SetMap ends the loop, but names already set stay.
    CHAR16 *Consistent = EFI_ERROR(Status) ? nullptr : ConsistMappingName(Paths[Index], Table);
    if (Consistent != nullptr) {
      Status = gEfiShellProtocol->SetMap(Paths[Index], Consistent);
      FreePool(Consistent);
    }
  }
  if (Table != nullptr) {
    (VOID) ConsistMappingTableFree(Table);
  }
  FreePool(Paths);
  return Status;
}

SHELL_STATUS DisplayFiltered(const PARSED_OPTION_LIST *Package, DISPLAY Display) {
  // The rebuild of -r runs before -u, so with both given only file systems still unnamed
  // afterwards are added. A failure ends the command without a listing.
  if (ShellOptionIsPresent(Package, u"-r") || ShellOptionIsPresent(Package, u"-u")) {
    EFI_STATUS Status =
        ShellOptionIsPresent(Package, u"-r") ? ShellCommandInitMapsAndPath() : EFI_SUCCESS;
    if (!EFI_ERROR(Status) && ShellOptionIsPresent(Package, u"-u")) {
      Status = AddNewFileSystems();
    }
    if (EFI_ERROR(Status)) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"map",
                                Status);
      return SHELL_UNSUPPORTED;
    }
  }
  const CHAR16 *Types = ShellOptionValue(Package, u"-t");
  // With -r or -u alone nothing narrows the listing, so both kinds of names are turned on.
  if (!ShellOptionIsPresent(Package, u"-t") && !Display.Consist && !Display.Normal) {
    Display.Consist = TRUE;
    Display.Normal = TRUE;
    return MapDisplayAll(Display, nullptr, TRUE);
  }
  if (!ShellOptionIsPresent(Package, u"-t") || Types == nullptr) {
    return MapDisplayAll(Display, nullptr, TRUE);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The list is split in place by overwriting commas, which needs a writable copy.
  CHAR16 *Words = (CHAR16 *)AllocatePoolCopy(StrSize(Types), Types);
  if (Words == nullptr) {
    Report(STR_GEN_OUT_MEM);
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN First = TRUE;
  for (CHAR16 *Word = Words; Word != nullptr;) {
    CHAR16 *Comma = StrStr(Word, u",");
    if (Comma != nullptr) {
      *Comma = u'\0';
    }
    // For hd,cd the first call gets hd and prints the header, the second gets cd without one. A
    // bad word does not stop the later words, and the first failure is what is returned.
    SHELL_STATUS One = MapDisplayAll(Display, Word, First);
    if (Result == SHELL_SUCCESS) {
      Result = One;
    }
    First = FALSE;
    Word = Comma == nullptr ? nullptr : Comma + 1;
  }
  FreePool(Words);
  return Result;
}

SHELL_STATUS Define(const CHAR16 *NewName, const CHAR16 *Target, BOOLEAN Sfo) {
  EFI_HANDLE Handle = nullptr;
  UINTN TargetLength = StrLen(Target);
  // A numeric target is taken as a handle index; anything else leaves Handle null and is looked up
  // as a map name further down.
  if (ShellTextIsNumber(Target, TRUE)) {
    Handle = IndexToHandle(ShellTextToUintn(Target));
  }
  if (Handle == nullptr && (TargetLength == 0 || Target[TargetLength - 1] != u':') &&
      ShellTextIsNumber(Target, TRUE)) {
    Report(STR_GEN_PARAM_INV, Target);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN NameLength = StrLen(NewName);
  // One trailing ':' is left out of the length, so disk1: is checked as the five characters of
  // disk1, and a lone ':' is refused as empty.
  if (NameLength > 0 && NewName[NameLength - 1] == u':') {
    --NameLength;
  }
  if (!MapNameIsAlnum(NewName, NameLength) || NameLength == 0) {
    Report(STR_GEN_PARAM_INV, NewName);
    return SHELL_INVALID_PARAMETER;
  }
  // At this index stands either the ':' or the terminator, so the stored name ends with a colon
  // either way: disk1 and disk1: both become disk1:.
  CHAR16 *Name = NewName[NameLength] == u':' ? (CHAR16 *)AllocatePoolCopy(StrSize(NewName), NewName)
                                             : Level2Concat(NewName, u":");
  if (Name == nullptr) {
    Report(STR_GEN_OUT_MEM);
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Handle != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EFI_GUID Guid = gEfiDevicePathProtocolGuid;
    if (EFI_ERROR(gBS->OpenProtocol(Handle, &Guid, (VOID **)&Path, gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        EFI_ERROR(gEfiShellProtocol->SetMap(Path, Name))) {
      Report(STR_MAP_NOTARGET, Target);
      Result = SHELL_DEVICE_ERROR;
    }
  } else {
    const EFI_DEVICE_PATH_PROTOCOL *Path = gEfiShellProtocol->GetDevicePathFromMap(Target);
    if (Path == nullptr) {
      Report(STR_GEN_PARAM_INV, Target);
      Result = SHELL_INVALID_PARAMETER;
    } else if (EFI_ERROR(gEfiShellProtocol->SetMap(Path, Name))) {
      Report(STR_MAP_NOTARGET, Target);
      Result = SHELL_DEVICE_ERROR;
    }
  }
  if (Result == SHELL_SUCCESS) {
    // Shows the new mapping by looking its name up again. Name is borrowed by the DISPLAY value,
    // so it can only be freed after this call.
    Result = MapDisplayAll({FALSE, FALSE, FALSE, nullptr, Sfo, Name}, nullptr, TRUE);
  }
  FreePool(Name);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdMap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  // On failure the command ends at once without freeing Package; after success each path must
  // reach the free at the end.
  SHELL_STATUS Result = Level2CommandStart(u"map", kMapOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const CHAR16 *First = ShellOptionPositional(Package, 1);
  const CHAR16 *Second = ShellOptionPositional(Package, 2);
  BOOLEAN Sfo = ShellOptionIsPresent(Package, u"-sfo");
  BOOLEAN Verbose = ShellOptionIsPresent(Package, u"-v");
  BOOLEAN Consist = ShellOptionIsPresent(Package, u"-c");
  BOOLEAN Normal = ShellOptionIsPresent(Package, u"-f");
  // -v and -sfo are not filters: they change how lines look, not which devices are shown, so on
  // their own they lead to the plain listing.
  BOOLEAN Filtered = Consist || Normal || ShellOptionIsPresent(Package, u"-r") ||
                     ShellOptionIsPresent(Package, u"-u") || ShellOptionIsPresent(Package, u"-t");
  if (ShellOptionPositional(Package, 3) != nullptr) {
    Report(STR_GEN_TOO_MANY);
    Result = SHELL_INVALID_PARAMETER;
  } else if (ShellOptionIsPresent(Package, u"-d")) {
    if (Filtered || Verbose) {
      Report(STR_GEN_PARAM_CON);
      Result = SHELL_INVALID_PARAMETER;
    } else if (ShellOptionValue(Package, u"-d") == nullptr) {
      Report(STR_GEN_TOO_FEW);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      Result = DeleteName(ShellOptionValue(Package, u"-d"));
    }
  } else if (Filtered) {
    // Media is probed before the table is rebuilt or extended, so that those steps see the present
    // state of the devices.
    RefreshMedia();
    Result = DisplayFiltered(Package, {Verbose, Consist, Normal, nullptr, Sfo, First});
  } else if (First == nullptr) {
    Result = MapDisplayAll({Verbose, TRUE, TRUE, nullptr, Sfo, nullptr}, nullptr, TRUE);
  } else if (Second == nullptr) {
    Result = MapDisplayAll({FALSE, FALSE, FALSE, nullptr, Sfo, First}, nullptr, TRUE);
  } else {
    Result = Define(First, Second, Sfo);
  }
  ShellOptionListFree(Package);
  return Result;
}
