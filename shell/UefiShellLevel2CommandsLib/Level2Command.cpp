// The start every level-2 handler shares, and the routines several file commands use.
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"

#include "Protocol/SimpleFileSystem.h"
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellCommandStart.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

// Gives the file commands their common start and the path helpers they build on. The helpers work
// on path text and ask the shell for the current directory when a path names no map.
// PathIsWithinVolume sits on top: OnOneFileSystem, fed by MapNameOf, decides whether the map names
// matter, and PathIsWithin then compares the text through StrniCompare. Strings returned as
// non-const CHAR16 pointers are pool copies the caller frees, and they are NULL on failure.
SHELL_STATUS Level2CommandStart(const CHAR16 *CommandName, const OPTION_TABLE_ENTRY *Options,
                                BOOLEAN LocateCollation, PARSED_OPTION_LIST **Package,
                                BOOLEAN AllowNumbers) {
  return ShellCommandStart(CommandName, Options, LocateCollation, AllowNumbers,
                           gShellLevel2HiiHandle, STR_GEN_PROBLEM, Package);
}

// Compares at most Count characters, ignoring case. StriColl takes whole strings, so both are
// first cut to Count in pool copies: "FS0:\Ab" and "fs0:\a" with Count 6 compare equal. Running
// out of memory or having no collation protocol gives -1, which callers see as a difference.
INTN StrniCompare(const CHAR16 *First, const CHAR16 *Second, UINTN Count) {
  UINTN FirstLength = StrLen(First);
  UINTN SecondLength = StrLen(Second);
  FirstLength = FirstLength < Count ? FirstLength : Count;
  SecondLength = SecondLength < Count ? SecondLength : Count;
  auto *FirstCopy = (CHAR16 *)AllocateZeroedPool((FirstLength + 1) * sizeof(CHAR16));
  auto *SecondCopy = (CHAR16 *)AllocateZeroedPool((SecondLength + 1) * sizeof(CHAR16));
  INTN Result = -1;
  if (FirstCopy != nullptr && SecondCopy != nullptr) {
    CopyMem(FirstCopy, First, FirstLength * sizeof(CHAR16));
    CopyMem(SecondCopy, Second, SecondLength * sizeof(CHAR16));
    EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCommandUnicodeCollation();
    Result = Collation == nullptr ? -1 : Collation->StriColl(Collation, FirstCopy, SecondCopy);
  }
  if (FirstCopy != nullptr) {
    FreePool(FirstCopy);
  }
  if (SecondCopy != nullptr) {
    FreePool(SecondCopy);
  }
  return Result;
}

// Checks from the root downwards by recursion, without looking at the last component itself. For
// "fs0:\a\b\c" it opens "fs0:\a", then "fs0:\a\b", and stops at the first that fails. A path with
// no '\' has no parents to check and succeeds.
[[nodiscard]] EFI_STATUS ParentDirectoriesExist(const CHAR16 *Path) {
  auto *Copy = (CHAR16 *)AllocatePoolCopy(StrSize(Path), Path);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Up to and including the last '\'.
  UINTN Length = StrLen(Copy);
  while (Length > 0 && Copy[Length - 1] != u'\\') {
    Copy[--Length] = u'\0';
  }
  if (Length > 0) {
    Copy[--Length] = u'\0';
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Length > 0) {
    Status = ParentDirectoriesExist(Copy);
    // A bare map name such as "fs0:" is not opened; the recursion ends there.
    if (!EFI_ERROR(Status) && Copy[Length - 1] != u':') {
      SHELL_FILE_HANDLE Handle = nullptr;
      Status = ShellFileOpenByName(Copy, &Handle, EFI_FILE_MODE_READ, 0);
      if (!EFI_ERROR(Status)) {
        (VOID) ShellFileClose(&Handle);
      }
    }
  }
  FreePool(Copy);
  return Status;
}

// NULL and empty text count as alphanumeric. The scan ends at Length or at the terminator,
// whichever comes first, and accepts ASCII letters and digits only.
BOOLEAN MapNameIsAlnum(const CHAR16 *Text, UINTN Length) {
  if (Text == nullptr) {
    return TRUE;
  }
  for (UINTN Index = 0; Index < Length && Text[Index] != u'\0'; Index++) {
    CHAR16 Char = Text[Index];
    if (!((Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') ||
          (Char >= u'0' && Char <= u'9'))) {
      return FALSE;
    }
  }
  return TRUE;
}

// Second and Third may be NULL and then add nothing; First must be a string.
CHAR16 *Level2Concat(const CHAR16 *First, const CHAR16 *Second, const CHAR16 *Third) {
  UINTN FirstLength = StrLen(First);
  UINTN SecondLength = Second == nullptr ? 0 : StrLen(Second);
  UINTN ThirdLength = Third == nullptr ? 0 : StrLen(Third);
  auto *Result =
      (CHAR16 *)AllocatePool((FirstLength + SecondLength + ThirdLength + 1) * sizeof(CHAR16));
  if (Result == nullptr) {
    return nullptr;
  }
  CopyMem(Result, First, FirstLength * sizeof(CHAR16));
  if (SecondLength != 0) {
    CopyMem(Result + FirstLength, Second, SecondLength * sizeof(CHAR16));
  }
  if (ThirdLength != 0) {
    CopyMem(Result + FirstLength + SecondLength, Third, ThirdLength * sizeof(CHAR16));
  }
  Result[FirstLength + SecondLength + ThirdLength] = u'\0';
  return Result;
}

CHAR16 *FullyQualifyPath(const CHAR16 *Path) {
  CHAR16 *Result = nullptr;
  if (StrStr(Path, u":") != nullptr) {
    Result = (CHAR16 *)AllocatePoolCopy(StrSize(Path), Path);
  } else {
    const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
    if (CurDir == nullptr) {
      return nullptr;
    }
    Result = Level2Concat(CurDir, u"\\", Path[0] == u'\\' ? Path + 1 : Path);
  }
  if (Result == nullptr) {
    return nullptr;
  }
  PathNormalize(Result);
  // Trailing stars go but the '\' before them stays: "fs0:\logs\*" becomes "fs0:\logs\".
  for (UINTN Length = StrLen(Result); Length > 0 && Result[Length - 1] == u'*'; Length--) {
    Result[Length - 1] = u'\0';
  }
  return Result;
}

// A path is within itself, and trailing '\' characters on either side do not count. An empty or
// root Base has length 0 here, so the comparison is skipped and Path has just to be empty or start
// with '\'.
BOOLEAN PathIsWithin(const CHAR16 *Path, const CHAR16 *Base) {
  UINTN BaseLength = StrLen(Base);
  while (BaseLength > 0 && Base[BaseLength - 1] == u'\\') {
    BaseLength--;
  }
  UINTN PathLength = StrLen(Path);
  while (PathLength > 0 && Path[PathLength - 1] == u'\\') {
    PathLength--;
  }
  if (PathLength < BaseLength || (BaseLength != 0 && StrniCompare(Path, Base, BaseLength) != 0)) {
    return FALSE;
  }
  // The prefix must end at a component boundary: "\ab" starts with "\a", but its next character is
  // 'b', so it is not within it.
  return PathLength == BaseLength || Path[BaseLength] == u'\\';
}

// The result points into Path and must not be freed.
const CHAR16 *PathAfterMap(const CHAR16 *Path) {
  const CHAR16 *Colon = StrStr(Path, u":");
  return Colon == nullptr ? Path : Colon + 1;
}

CHAR16 *MapNameOf(const CHAR16 *Path) {
  if (StrStr(Path, u":") == nullptr) {
    Path = gEfiShellProtocol->GetCurDir(nullptr);
    if (Path == nullptr || StrStr(Path, u":") == nullptr) {
      return nullptr;
    }
  }
  // The length includes the colon, so "fs0:\a" yields "fs0:".
  UINTN Length = (UINTN)(StrStr(Path, u":") - Path) + 1;
  auto *Name = (CHAR16 *)AllocateZeroedPool((Length + 1) * sizeof(CHAR16));
  if (Name != nullptr) {
    CopyMem(Name, Path, Length * sizeof(CHAR16));
  }
  return Name;
}

BOOLEAN OnOneFileSystem(const CHAR16 *Source, const CHAR16 *Target) {
  CHAR16 *SourceMap = MapNameOf(Source);
  CHAR16 *TargetMap = MapNameOf(Target);
  // Stays TRUE when a map name or device path cannot be found, so FALSE means that two device
  // paths were compared and differ.
  BOOLEAN Same = TRUE;
  if (SourceMap != nullptr && TargetMap != nullptr &&
      ShellCommandCompareNames(SourceMap, TargetMap) != 0) {
    const EFI_DEVICE_PATH_PROTOCOL *SourcePath = gEfiShellProtocol->GetDevicePathFromMap(SourceMap);
    const EFI_DEVICE_PATH_PROTOCOL *TargetPath = gEfiShellProtocol->GetDevicePathFromMap(TargetMap);
    // One file system can have several map names, so names that differ are settled by their device
    // paths.
    Same = SourcePath == nullptr || TargetPath == nullptr ||
           ShellCommandCompareDevicePaths(&SourcePath, &TargetPath) == 0;
  }
  if (SourceMap != nullptr) {
    FreePool(SourceMap);
  }
  if (TargetMap != nullptr) {
    FreePool(TargetMap);
  }
  return Same;
}

// On one file system the map names are left out, so a directory is recognised even when the two
// paths reach it through different maps. Otherwise the whole text is compared, and the differing
// map names keep the paths apart.
BOOLEAN PathIsWithinVolume(const CHAR16 *Path, const CHAR16 *Base) {
  return OnOneFileSystem(Path, Base) ? PathIsWithin(PathAfterMap(Path), PathAfterMap(Base))
                                     : PathIsWithin(Path, Base);
}
