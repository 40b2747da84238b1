// ls: the entries of a directory or of a pattern, as text with a header and totals per
// directory or as standard-format records, optionally through the whole tree.
#include "shell/UefiShellLevel2CommandsLib/Ls.h"

#include "Guid/FileInfo.h"
#include "Guid/FileSystemInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/SimpleTextOut.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellFileListSort.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// -a is a prefixed option: its letters form the value that CmdLs turns into an attribute mask. The
// entry with the null name ends the table.
constexpr OPTION_TABLE_ENTRY kLsOptions[] = {
    {u"-r", OptionFlag},
    {u"-a", OptionPrefixed},
    {u"-sfo", OptionFlag},
    {nullptr, OptionEnd},
};

constexpr UINT64 kAllAttributes = EFI_FILE_VALID_ATTR;  // 0x37
// One for each of the letters a, d, h, r and s that CmdLs accepts. Shown compares the letter count
// with it to tell a full set of letters from -a without letters, since both give the same mask.
constexpr UINTN kAllAttributeLetters = 5;

// Floor division, so that negative minutes and hours carry downwards.
INTN FloorDiv(INTN Value, INTN Divisor) {
  // Division in C++ truncates towards zero, so a negative value with a remainder needs one less:
  // -285 / 60 gives -4, and the result is -5.
  INTN Quotient = Value / Divisor;
  return (Value % Divisor != 0 && Value < 0) ? Quotient - 1 : Quotient;
}

// Month must be 1 to 12, since it indexes the table as Month - 1. Century years are leap years
// only when divisible by 400: 2000 has a 29 February, 1900 does not.
UINTN DaysInMonth(UINTN Year, UINTN Month) {
  static constexpr UINT8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  BOOLEAN Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && Leap ? 29 : kDays[Month - 1];
}

// A text the current row starts with, so records stay whole on the console.
INT32 RowStart() {
  // Without a console there is no cursor to ask, and -1 makes the callers pass -1 for the column
  // too, instead of column 0 of the current row.
  return gST->ConOut == nullptr ? -1 : static_cast<INT32>(gST->ConOut->Mode->CursorRow);
}

// Prints the header with the absolute form of Path. If that form cannot be made the header is left
// out and the listing goes on.
VOID PrintDirHeader(const CHAR16 *Path) {
  CHAR16 *Full = FullyQualifyPath(Path);
  if (Full == nullptr) {
    return;
  }
  (VOID) ShellPrintStringId(RowStart() < 0 ? -1 : 0, RowStart(), nullptr, STR_LS_HEADER_LINE1,
                            gShellLevel2HiiHandle, Full);
  FreePool(Full);
}

// Compares the last four characters with .nsh and .efi through the collation protocol, so case
// does not matter. Names shorter than four characters, and a missing protocol, give FALSE; the
// entry is then printed as a plain file.
BOOLEAN HasExecutableExtension(const CHAR16 *FileName) {
  UINTN Length = StrLen(FileName);
  if (Length < 4) {
    return FALSE;
  }
  const CHAR16 *Tail = FileName + Length - 4;
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCommandUnicodeCollation();
  return Collation != nullptr &&
         (Collation->StriColl(Collation, (CHAR16 *)Tail, (CHAR16 *)u".nsh") == 0 ||
          Collation->StriColl(Collation, (CHAR16 *)Tail, (CHAR16 *)u".efi") == 0);
}

// The volume record of the listing, from an open entry or, when none is open, through its name.
VOID PrintVolumeRecord(EFI_SHELL_FILE_INFO *List) {
  // List must hold at least one entry, because the fallback below uses the first node without a
  // check. LsListDirectory calls this only while it walks a list.
  EFI_FILE_PROTOCOL *File = nullptr;
  BOOLEAN Opened = FALSE;
  for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Node);
       Node = GetNodeAfter(&List->Link, Node)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Node;
    if (Entry->Handle != nullptr) {
      File = (EFI_FILE_PROTOCOL *)Entry->Handle;
      break;
    }
  }
  // Listings made by ShellFileListFind may have no open entry. Opening the first entry by its full
  // path is enough, as a handle to any file can be asked about its volume.
  if (File == nullptr) {
    auto *First = (EFI_SHELL_FILE_INFO *)GetFirstNode(&List->Link);
    CHAR16 *Full = FullyQualifyPath(First->FullName);
    SHELL_FILE_HANDLE Handle = nullptr;
    if (Full == nullptr ||
        EFI_ERROR(gEfiShellProtocol->OpenFileByName(Full, &Handle, EFI_FILE_MODE_READ))) {
      if (Full != nullptr) {
        FreePool(Full);
      }
      return;
    }
    FreePool(Full);
    File = (EFI_FILE_PROTOCOL *)Handle;
    Opened = TRUE;
  }
  UINTN Size = 0;
  EFI_GUID Guid = gEfiFileSystemInfoGuid;
  // The first call passes size 0 and is expected to fail with EFI_BUFFER_TOO_SMALL, which sets
  // Size to what the record and its label need.
  EFI_STATUS Status = File->GetInfo(File, &Guid, &Size, nullptr);
  EFI_FILE_SYSTEM_INFO *Info = nullptr;
  // The fixed part of the record does not include the label, so the smallest size accepted has
  // room for one more CHAR16, the label's terminator.
  if (Status == EFI_BUFFER_TOO_SMALL && Size >= SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
    Info = (EFI_FILE_SYSTEM_INFO *)AllocateZeroedPool(Size);
    if (Info != nullptr) {
      Status = File->GetInfo(File, &Guid, &Size, Info);
    }
  }
  // Without the record nothing is printed: a made-up volume would mislead a reader.
  if (Info != nullptr && !EFI_ERROR(Status)) {
    (VOID) ShellPrintStringId(RowStart() < 0 ? -1 : 0, RowStart(), nullptr, STR_LS_SFO_VOLINFO,
                              gShellLevel2HiiHandle, Info->VolumeLabel, Info->VolumeSize,
                              Info->ReadOnly ? u"TRUE" : u"FALSE", Info->FreeSpace,
                              (UINT64)Info->BlockSize);
  }
  if (Info != nullptr) {
    FreePool(Info);
  }
  // Only a handle opened in this function is closed here. One taken from an entry still belongs to
  // the list.
  if (Opened) {
    (VOID) gEfiShellProtocol->CloseFile(File);
  }
}

// Prints one record from Entry->Info, which must not be NULL. The time fields are widened to UINTN
// because they travel as variable arguments. LsListDirectory has already shifted the times to the
// local zone where it could.
VOID PrintSfoEntry(const EFI_SHELL_FILE_INFO *Entry) {
  const EFI_FILE_INFO *Info = Entry->Info;
  UINT64 Attribute = Info->Attribute;
  const EFI_TIME &C = Info->CreateTime;
  const EFI_TIME &A = Info->LastAccessTime;
  const EFI_TIME &M = Info->ModificationTime;
  (VOID) ShellPrintStringId(
      RowStart() < 0 ? -1 : 0, RowStart(), nullptr, STR_LS_SFO_FILEINFO, gShellLevel2HiiHandle,
      Entry->FullName, Info->FileSize, Info->PhysicalSize,
      (Attribute & EFI_FILE_ARCHIVE) != 0 ? u"a" : u"",
      (Attribute & EFI_FILE_DIRECTORY) != 0 ? u"d" : u"",
      (Attribute & EFI_FILE_HIDDEN) != 0 ? u"h" : u"",
      (Attribute & EFI_FILE_READ_ONLY) != 0 ? u"r" : u"",
      (Attribute & EFI_FILE_SYSTEM) != 0 ? u"s" : u"", (UINTN)C.Hour, (UINTN)C.Minute,
      (UINTN)C.Second, (UINTN)C.Day, (UINTN)C.Month, (UINTN)C.Year, (UINTN)A.Hour, (UINTN)A.Minute,
      (UINTN)A.Second, (UINTN)A.Day, (UINTN)A.Month, (UINTN)A.Year, (UINTN)M.Hour, (UINTN)M.Minute,
      (UINTN)M.Second, (UINTN)M.Day, (UINTN)M.Month, (UINTN)M.Year);
}

// Counts for the footer of one directory. Each call of LsListDirectory has its own, so the numbers
// of a sub-directory are not added to those of its parent.
struct LS_TOTALS {
  UINT64 Files = 0;
  UINT64 Dirs = 0;
  UINT64 Bytes = 0;
};

// Prints a row in two parts, a common start and an end chosen by the kind of entry, and adds the
// entry to Totals. A directory raises only Dirs, so its own size never enters Bytes.
VOID PrintTextEntry(const EFI_SHELL_FILE_INFO *Entry, LS_TOTALS *Totals) {
  const EFI_FILE_INFO *Info = Entry->Info;
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  (VOID)
      ShellPrintStringId(-1, -1, nullptr, STR_LS_LINE_START_ALL, gShellLevel2HiiHandle,
                         &Info->ModificationTime, Directory ? u"<DIR>" : u"",
                         (Info->Attribute & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' ', Info->FileSize);
  if (Directory) {
    Totals->Dirs++;
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_LS_LINE_END_DIR, gShellLevel2HiiHandle,
                              Entry->FileName);
    return;
  }
  Totals->Files++;
  Totals->Bytes += Info->FileSize;
  (VOID) ShellPrintStringId(
      -1, -1, nullptr,
      HasExecutableExtension(Entry->FileName) ? STR_LS_LINE_END_EXE : STR_LS_LINE_END_FILE,
      gShellLevel2HiiHandle, Entry->FileName);
}

VOID PrintFooter(const LS_TOTALS &Totals) {
  (VOID) ShellPrintStringId(-1, -1, nullptr, STR_LS_FOOTER_LINE, gShellLevel2HiiHandle,
                            Totals.Files, Totals.Bytes, Totals.Dirs);
}

// Whether the filter of -a lets the entry through.
BOOLEAN Shown(UINT64 Attribute, UINT64 Mask, UINTN LetterCount) {
  // Mask 0 means that -a was not given: hidden and system entries are then left out.
  if (Mask == 0) {
    return (Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  // An entry must carry all the attributes asked for, not just one of them. For the letters h and
  // s the mask is 0x02 | 0x04 = 0x06, and a file that is only hidden (0x02) fails. -a without
  // letters arrives as the full mask with a count of 0 and falls through to TRUE.
  if (Mask != kAllAttributes || LetterCount == kAllAttributeLetters) {
    return (Attribute & Mask) == Mask;
  }
  return TRUE;
}

// The root, a separator unless it ends in one, and the tail; normalised.
CHAR16 *JoinSearchPath(const CHAR16 *Root, const CHAR16 *Tail) {
  // A bare map name also gets the separator: "fs0:" and "*" become "fs0:\*", while "fs0:\" is
  // joined as it is.
  UINTN Length = StrLen(Root);
  BOOLEAN Separated = Length > 0 && (Root[Length - 1] == u'\\' || Root[Length - 1] == u'/');
  CHAR16 *Path = Level2Concat(Root, Separated ? nullptr : u"\\", Tail);
  if (Path != nullptr) {
    PathNormalize(Path);
  }
  return Path;
}

// The sub-directories of a list but "." and "..", in the list's order; NULL when there are
// none (*Count 0) or without memory.
EFI_SHELL_FILE_INFO **FoundSubDirectories(EFI_SHELL_FILE_INFO *List, UINTN *Count) {
  *Count = 0;
  // The first pass only counts, so that the array can be allocated in one piece. Skipping "." and
  // ".." keeps the recursion from listing the same directory or its parent for ever.
  for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Node);
       Node = GetNodeAfter(&List->Link, Node)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Node;
    if (Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0 &&
        !IsDotEntry(Entry->FileName)) {
      (*Count)++;
    }
  }
  if (*Count == 0) {
    return nullptr;
  }
  auto **Result = (EFI_SHELL_FILE_INFO **)AllocatePool(*Count * sizeof(EFI_SHELL_FILE_INFO *));
  // *Count stays above 0 here, and that is how callers tell a lack of memory from a directory
  // without sub-directories.
  if (Result == nullptr) {
    return nullptr;
  }
  UINTN Index = 0;
  // The test must stay the same as in the counting pass, or Index could run past the array. The
  // array holds pointers into List, so List must outlive its use.
  for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Node);
       Node = GetNodeAfter(&List->Link, Node)) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)Node;
    if (Entry->Info != nullptr && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0 &&
        !IsDotEntry(Entry->FileName)) {
      Result[Index++] = Entry;
    }
  }
  return Result;
}

// Accepts a list that is already NULL and leaves *List NULL, so LsListDirectory can call it again
// on its way out.
VOID FreeList(EFI_SHELL_FILE_INFO **List) {
  if (*List != nullptr) {
    EFI_STATUS Status = ShellFileListFree(List);
    ASSERT_EFI_ERROR(Status);
    *List = nullptr;
  }
}

}  // namespace

// Shifts Time from its own zone to LocalTimeZone, both in minutes within -1440 to 1440. The
// TimeZone field is not changed, so a second call on the same value would shift it again.
VOID LsTimeToLocal(EFI_TIME *Time, INT16 LocalTimeZone) {
  ASSERT(Time->TimeZone >= -1440 && Time->TimeZone <= 1440);
  ASSERT(LocalTimeZone >= -1440 && LocalTimeZone <= 1440);
  ASSERT(Time->Month >= 1 && Time->Month <= 12);
  if (Time->TimeZone == LocalTimeZone) {
    return;
  }
  // UEFI defines local time as UTC minus TimeZone, so adding the old zone gives UTC and
  // subtracting the new one gives local time. Take 00:15 on 1 March 2024 in zone 0 with a local
  // zone of 300: Minute is 15 - 300 = -285, FloorDiv gives -5, Hour becomes -5 and Minute -285 +
  // 300 = 15.
  INTN Minute = (INTN)Time->Minute + ((INTN)Time->TimeZone - (INTN)LocalTimeZone);
  INTN Hour = (INTN)Time->Hour + FloorDiv(Minute, 60);
  Minute -= FloorDiv(Minute, 60) * 60;
  // Continuing the example, Hour -5 takes one day off, giving Day 0 and Hour 19. The branch for
  // Day < 1 then steps back to February and adds its 29 days: 29 February, 19:15.
  INTN Day = (INTN)Time->Day + FloorDiv(Hour, 24);
  Hour -= FloorDiv(Hour, 24) * 24;
  INTN Month = Time->Month;
  INTN Year = Time->Year;
  // A shift is at most two days, so one step either way is enough.
  if (Day > (INTN)DaysInMonth((UINTN)Year, (UINTN)Month)) {
    // The length of the old month has to be subtracted before Month moves on. 31 December with one
    // day carried is 32, which becomes 1 January of the next year.
    Day -= (INTN)DaysInMonth((UINTN)Year, (UINTN)Month);
    if (++Month == 13) {
      Month = 1;
      Year++;
    }
  } else if (Day < 1) {
    if (--Month == 0) {
      Month = 12;
      Year--;
    }
    // Here the order is reversed: Month has already stepped back, because the days to add are
    // those of the previous month.
    Day += (INTN)DaysInMonth((UINTN)Year, (UINTN)Month);
  }
  Time->Year = (UINT16)Year;
  Time->Month = (UINT8)Month;
  Time->Day = (UINT8)Day;
  Time->Hour = (UINT8)Hour;
  Time->Minute = (UINT8)Minute;
}

// Lists the entries of RootPath that match SearchString and, with Recurse, calls itself for each
// sub-directory. Found is NULL only for the outermost call; deeper calls share its flag, which
// records whether anything was printed in the whole tree. Count is the number of -a letters, for
// Shown. ListUnfiltered matters only to the outermost call, when nothing was printed.
SHELL_STATUS LsListDirectory(BOOLEAN Recurse, UINT64 Attribs, BOOLEAN Sfo, const CHAR16 *RootPath,
                             const CHAR16 *SearchString, BOOLEAN *Found, UINTN Count,
                             BOOLEAN ListUnfiltered) {
  BOOLEAN LocalFound = FALSE;
  BOOLEAN *FoundFlag = Found != nullptr ? Found : &LocalFound;
  CHAR16 *SearchPath = JoinSearchPath(RootPath, SearchString);
  if (SearchPath == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The directory stays open while its tree is listed: a volume then finds each level of the
  // deeper paths already open, and a deep tree costs no fresh walk of its whole path per level.
  SHELL_FILE_HANDLE Held = nullptr;
  if (Recurse &&
      EFI_ERROR(gEfiShellProtocol->OpenFileByName(RootPath, &Held, EFI_FILE_MODE_READ))) {
    Held = nullptr;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  LS_TOTALS Totals;
  UINTN Printed = 0;
  EFI_SHELL_FILE_INFO *List = nullptr;
  // With the pattern "*" the listing already holds what the recursion needs, in found order.
  EFI_SHELL_FILE_INFO **SubDirs = nullptr;
  UINTN SubDirCount = 0;
  BOOLEAN SubDirsKnown = FALSE;
  // A listing needs no entry open: what it prints is in the entries already.
  EFI_STATUS Status = ShellFileListFind(SearchPath, &List);
  // A search that succeeds without entries ends this branch early with SHELL_SUCCESS, so the
  // not-found handling at the end is not reached.
  if (!EFI_ERROR(Status) && (List == nullptr || IsListEmpty(&List->Link))) {
    FreeList(&List);
    FreePool(SearchPath);
    if (Held != nullptr) {
      (VOID) gEfiShellProtocol->CloseFile(Held);
    }
    return SHELL_SUCCESS;
  }
  // A failed search is not an error yet: a pattern may match nothing here and still match deeper
  // down. Result stays SHELL_SUCCESS and the recursion below goes on.
  if (EFI_ERROR(Status)) {
    FreeList(&List);
  } else {
    if (Recurse && StrCompare(SearchString, u"*") == 0) {
      SubDirs = FoundSubDirectories(List, &SubDirCount);
      // FALSE only when the array could not be allocated. The recursion then takes the other path
      // below, which searches the directory again.
      SubDirsKnown = SubDirs != nullptr || SubDirCount == 0;
    }
    // Text output is sorted by name, records keep the order in which they were found. The
    // sub-directories were collected before this step, so the sort does not change the order of
    // the recursion.
    if (!Sfo) {
      EFI_STATUS SortStatus = ShellFileListSort(&List, nullptr, ShellSortFileListByFileName);
      ASSERT_EFI_ERROR(SortStatus);
    }
    for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListHeadNode(&List->Link, Node);
         Node = GetNodeAfter(&List->Link, Node)) {
      if (ShellBreakRequested()) {
        Result = SHELL_ABORTED;
        break;
      }
      auto *Entry = (EFI_SHELL_FILE_INFO *)Node;
      ASSERT(Entry->Info != nullptr && (Entry->Info->Attribute & ~kAllAttributes) == 0);
      if (Entry->Info == nullptr) {
        continue;
      }
      EFI_TIME Now = {};
      // Times are shifted only when the clock is readable and knows its zone; otherwise they are
      // shown as stored.
      if (!EFI_ERROR(gRT->GetTime(&Now, nullptr)) && Now.TimeZone != EFI_UNSPECIFIED_TIMEZONE &&
          Now.TimeZone >= -1440 && Now.TimeZone <= 1440) {
        EFI_TIME *Stamps[] = {&Entry->Info->CreateTime, &Entry->Info->LastAccessTime,
                              &Entry->Info->ModificationTime};
        for (EFI_TIME *Stamp : Stamps) {
          // These checks keep to what LsTimeToLocal asserts. A stamp with month 0, as from a
          // volume that does not store that time, is left alone, since DaysInMonth could not index
          // its table with it. The shift is made in the entry itself, once per listing.
          if (Stamp->TimeZone != EFI_UNSPECIFIED_TIMEZONE && Stamp->TimeZone >= -1440 &&
              Stamp->TimeZone <= 1440 && Stamp->Month >= 1 && Stamp->Month <= 12) {
            LsTimeToLocal(Stamp, Now.TimeZone);
          }
        }
      }
      if (!Shown(Entry->Info->Attribute, Attribs, Count)) {
        continue;
      }
      if (Sfo) {
        // The leading records come before the first entry printed, at whatever depth of -r it
        // is found, so that a reader of the records always finds them.
        if (!*FoundFlag) {
          (VOID)
              ShellPrintStringId(-1, -1, nullptr, STR_GEN_SFO_HEADER, gShellLevel2HiiHandle, u"ls");
          PrintVolumeRecord(List);
        }
        PrintSfoEntry(Entry);
      } else {
        // The header waits for the first entry that passes the filter, so a directory in which
        // nothing is shown prints neither header nor footer during a recursion.
        if (Printed == 0) {
          CHAR16 *Directory = (CHAR16 *)AllocatePoolCopy(StrSize(SearchPath), SearchPath);
          if (Directory != nullptr) {
            // SearchPath ends in the pattern; dropping that last component from a copy leaves the
            // directory for the header.
            PathDropLastItem(Directory);
            PrintDirHeader(Directory);
            FreePool(Directory);
          }
        }
        PrintTextEntry(Entry, &Totals);
      }
      // Printed counts for this directory alone and controls its header and footer, while the flag
      // covers the whole tree.
      Printed++;
      *FoundFlag = TRUE;
    }
    if (Result != SHELL_ABORTED && !Sfo && Printed != 0) {
      PrintFooter(Totals);
    }
  }
  if (Recurse && Result != SHELL_ABORTED && SubDirsKnown) {
    // The loop ends at the first result other than success, so an abort or a lack of memory deeper
    // down travels up through all levels. List must not be freed before this loop ends, because
    // SubDirs points into it.
    for (UINTN Index = 0; Index < SubDirCount && Result == SHELL_SUCCESS; Index++) {
      if (ShellBreakRequested()) {
        Result = SHELL_ABORTED;
        break;
      }
      Result = LsListDirectory(Recurse, Attribs, Sfo, SubDirs[Index]->FullName, SearchString,
                               FoundFlag, Count, FALSE);
    }
  } else if (Recurse && Result != SHELL_ABORTED) {
    // With a pattern such as "*.efi" the list holds only matches, and a directory named "boot"
    // would be missed. The directory is searched again with "*" to find where to descend; the
    // first list is released beforehand, so it does not stay in memory during the recursion.
    FreeList(&List);
    CHAR16 *AllPath = JoinSearchPath(RootPath, u"*");
    if (AllPath == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (!EFI_ERROR(ShellFileListFind(AllPath, &List)) && List != nullptr) {
      SubDirs = FoundSubDirectories(List, &SubDirCount);
      // NULL with a count above 0 means the array could not be allocated. NULL with 0 just means
      // there is nowhere to descend.
      if (SubDirs == nullptr && SubDirCount != 0) {
        Result = SHELL_OUT_OF_RESOURCES;
      }
      for (UINTN Index = 0; SubDirs != nullptr && Index < SubDirCount && Result == SHELL_SUCCESS;
           Index++) {
        if (ShellBreakRequested()) {
          Result = SHELL_ABORTED;
          break;
        }
        Result = LsListDirectory(Recurse, Attribs, Sfo, SubDirs[Index]->FullName, SearchString,
                                 FoundFlag, Count, FALSE);
      }
    }
    if (AllPath != nullptr) {
      FreePool(AllPath);
    }
  }
  if (SubDirs != nullptr) {
    FreePool(SubDirs);
  }
  FreeList(&List);
  if (Held != nullptr) {
    (VOID) gEfiShellProtocol->CloseFile(Held);
  }
  // Only the outermost call decides what an empty result means. A plain directory whose entries
  // were all filtered out still gets a header and a footer with zero totals in text mode. A name
  // or pattern without a match becomes SHELL_NOT_FOUND, unless an earlier failure is already in
  // Result.
  if (Found == nullptr && !LocalFound) {
    if (ListUnfiltered && !Sfo) {
      PrintDirHeader(RootPath);
      if (Result != SHELL_ABORTED) {
        PrintFooter(Totals);
      }
    } else if (!ListUnfiltered) {
      Result = Result == SHELL_SUCCESS ? SHELL_NOT_FOUND : Result;
    }
  }
  FreePool(SearchPath);
  return Result;
}

// Turns the -a letters into a mask and the path into a root and a pattern, then leaves the listing
// to LsListDirectory. The do block runs once; a break inside it leads to the shared clean-up, so
// both strings and the option list are freed on every path after parsing.
SHELL_STATUS EFIAPI CmdLs(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"ls", kLsOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  CHAR16 *FullPath = nullptr;
  CHAR16 *Root = nullptr;
  // Either this literal or a pointer into FullPath, so it is never freed itself and FullPath must
  // live until the listing is done.
  const CHAR16 *Pattern = u"*";
  BOOLEAN Unfiltered = TRUE;
  UINT64 Mask = 0;
  UINTN Letters = 0;
  do {
    // The path is read from position 1, so a count of 2 is one path and anything above is too
    // many.
    if (ShellOptionPositionalCount(Package) > 2) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"ls");
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    if (ShellOptionIsPresent(Package, u"-a")) {
      const CHAR16 *Value = ShellOptionValue(Package, u"-a");
      Value = Value == nullptr ? u"" : Value;
      // Each letter adds its bit and is counted: the value "hs" gives Mask 0x06 and Letters 2.
      for (const CHAR16 *Walk = Value; *Walk != u'\0' && Result == SHELL_SUCCESS; Walk++) {
        switch (*Walk) {
          case u'a':
          case u'A':
            Mask |= EFI_FILE_ARCHIVE;
            break;
          case u'd':
          case u'D':
            Mask |= EFI_FILE_DIRECTORY;
            break;
          case u'h':
          case u'H':
            Mask |= EFI_FILE_HIDDEN;
            break;
          case u'r':
          case u'R':
            Mask |= EFI_FILE_READ_ONLY;
            break;
          case u's':
          case u'S':
            Mask |= EFI_FILE_SYSTEM;
            break;
          default:
            (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_ATTRIBUTE, gShellLevel2HiiHandle,
                                      u"ls", Value);
            // The break below leaves only the switch. The loop stops because its condition tests
            // Result.
            Result = SHELL_INVALID_PARAMETER;
            break;
        }
        Letters++;
      }
      if (Result != SHELL_SUCCESS) {
        break;
      }
      // -a without letters asks for everything. The full mask with a count of 0 is the combination
      // that Shown lets through without a test.
      if (Value[0] == u'\0') {
        Mask = kAllAttributes;
        Letters = 0;
      }
    }
    const CHAR16 *Path = ShellOptionPositional(Package, 1);
    const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
    // A path with a ':' names its own map, so the current directory is needed only when there is
    // no path or the path has no map name.
    if ((Path == nullptr || StrStr(Path, u":") == nullptr) && CurDir == nullptr) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"ls");
      Result = SHELL_NOT_FOUND;
      break;
    }
    if (Path == nullptr) {
      FullPath = Level2Concat(CurDir, u"\\");
      Root =
          FullPath == nullptr ? nullptr : (CHAR16 *)AllocatePoolCopy(StrSize(FullPath), FullPath);
    } else {
      FullPath = StrStr(Path, u":") != nullptr ? Level2Concat(Path, nullptr)
                                               : Level2Concat(CurDir, u"\\", Path);
      // An existing directory is listed by its contents with the pattern "*". Root is a separate
      // copy because it is freed apart from FullPath.
      if (FullPath != nullptr && !EFI_ERROR(ShellPathIsDirectory(FullPath))) {
        Root = (CHAR16 *)AllocatePoolCopy(StrSize(FullPath), FullPath);
      } else if (FullPath != nullptr) {
        Root = (CHAR16 *)AllocatePoolCopy(StrSize(FullPath), FullPath);
        if (Root != nullptr) {
          UINTN Length = StrLen(FullPath);
          UINTN Last = Length;
          // Walks back to just after the last '\' or ':'. For "fs0:\efi\*.efi" Last stops at 9, so
          // Pattern is "*.efi" and Root loses that component; for "fs0:x.efi" the ':' ends the
          // walk and Pattern is "x.efi".
          while (Last > 0 && FullPath[Last - 1] != u'\\' && FullPath[Last - 1] != u':') {
            Last--;
          }
          Pattern = FullPath + Last;
          PathDropLastItem(Root);
          // From here on an empty result means that the name was not found, not that a directory
          // is empty.
          Unfiltered = FALSE;
        }
      }
    }
    if (FullPath == nullptr || Root == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    EFI_TIME Now = {};
    // The clock is tried once here so that a failure is reported a single time. It is only a
    // warning: LsListDirectory reads the clock again for each entry and leaves the times unshifted
    // when that fails.
    EFI_STATUS Status = gRT->GetTime(&Now, nullptr);
    if (EFI_ERROR(Status)) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_UEFI_FUNC_WARN, gShellLevel2HiiHandle,
                                u"ls", u"gRT->GetTime", Status);
    }
    Result = LsListDirectory(ShellOptionIsPresent(Package, u"-r"), Mask,
                             ShellOptionIsPresent(Package, u"-sfo"), Root, Pattern, nullptr,
                             Letters, Unfiltered);
    // LsListDirectory returns its failures without a message of its own, so they are reported
    // here. An abort by the user stays silent but is still returned.
    if (Result == SHELL_NOT_FOUND) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_LS_FILE_NOT_FOUND, gShellLevel2HiiHandle,
                                u"ls", FullPath);
    } else if (Result != SHELL_SUCCESS && Result != SHELL_ABORTED) {
      (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"ls",
                                FullPath);
    }
  } while (FALSE);
  // Freed only now because Pattern may point into it and the messages above print it.
  if (FullPath != nullptr) {
    FreePool(FullPath);
  }
  if (Root != nullptr) {
    FreePool(Root);
  }
  ShellOptionListFree(Package);
  return Result;
}
