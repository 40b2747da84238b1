// Shell path helpers: normal form, last component, absolute paths, path tests and the search
// along "path".
#include "shell/lib/ShellPath.h"

#include "Protocol/Shell.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/FileHandle.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Replaces every occurrence of Search by the shorter Replacement, again and again until none is
// left.
VOID ReplaceRepeatedly(CHAR16 *Path, const CHAR16 *Search, const CHAR16 *Replacement) {
  UINTN SearchLength = StrLen(Search);
  UINTN ReplacementLength = StrLen(Replacement);
  // The search restarts at the front because a cut can form a new match: three backslashes become
  // two, then one. Replacement is never written, only its length is used, so it must be a prefix
  // of Search. The tail moves left over itself, terminator included.
  for (CHAR16 *Found = StrStr(Path, Search); Found != nullptr; Found = StrStr(Path, Search)) {
    CopyMem(Found + ReplacementLength, Found + SearchLength, StrSize(Found + SearchLength));
  }
}

CHAR16 *CopyText(const CHAR16 *Text) { return (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text); }

// Whether Path opens for reading and is no directory.
BOOLEAN IsReadableFile(const CHAR16 *Path) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(Path, &Handle, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  // Success from CheckDirectoryHandle means a directory; whatever else it returns counts as a file
  // here.
  BOOLEAN IsFile = CheckDirectoryHandle((EFI_FILE_HANDLE)Handle) != EFI_SUCCESS;
  (VOID) ShellFileClose(&Handle);
  return IsFile;
}

// Joins the parts into a new pool string and returns it when it names a readable file; frees
// it otherwise.
CHAR16 *TryCandidate(const CHAR16 *First, const CHAR16 *Second, const CHAR16 *Third) {
  CHAR16 *Candidate = nullptr;
  UINTN Size = 0;
  const CHAR16 *Parts[] = {First, Second, Third};
  for (const CHAR16 *Part : Parts) {
    // Empty parts are skipped, so a caller can pass u"" where no separator is wanted. A failed
    // append may leave the text joined so far, which has to be freed.
    if (Part[0] != u'\0' && StrAppendGrow(&Candidate, &Size, Part, 0) == nullptr) {
      if (Candidate != nullptr) {
        FreePool(Candidate);
      }
      return nullptr;
    }
  }
  if (Candidate == nullptr) {
    return nullptr;
  }
  if (IsReadableFile(Candidate)) {
    return Candidate;
  }
  FreePool(Candidate);
  return nullptr;
}

}  // namespace

// Works in place and returns the same buffer, since no step makes the text longer. Slashes are
// turned first because the later steps look for backslashes only. "fs0:/a//b/../c" becomes
// "fs0:\a\b\..\c" and then "fs0:\a\c". A null Path passes through, so ShellFullPath can hand over
// a failed copy.
CHAR16 *PathNormalize(CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  for (CHAR16 *Walk = Path; *Walk != u'\0'; Walk++) {
    if (*Walk == u'/') {
      *Walk = u'\\';
    }
  }
  ReplaceRepeatedly(Path, u"\\\\", u"\\");
  ReplaceRepeatedly(Path, u"\\.\\", u"\\");
  UINTN Length = StrLen(Path);
  // A final "\." has no backslash after it and escapes the replacement above; "a\." becomes "a\".
  if (Length > 1 && Path[Length - 2] == u'\\' && Path[Length - 1] == u'.') {
    Path[Length - 1] = u'\0';
  }
  for (CHAR16 *Up = StrStr(Path, u"\\.."); Up != nullptr; Up = StrStr(Path, u"\\..")) {
    CHAR16 After = Up[3];
    // A name that merely starts with two dots, as in "a\..b", is no step up. The loop has to end
    // here, since StrStr would find the same place again.
    if (After != u'\\' && After != u'\0') {
      break;
    }
    // The tail after "\..\" sits further right than anything the cut leaves, so it can be moved
    // down in the same buffer.
    CHAR16 *Tail = After == u'\\' ? Up + 4 : nullptr;
    // The backslash stays, which keeps a root intact: "fs0:\..\a" is cut to "fs0:\",
    // PathDropLastItem finds nothing to drop, and the tail makes it "fs0:\a".
    Up[1] = u'\0';
    // A relative path's first component has nothing left of it: "d\..\a" is "a".
    if (!PathDropLastItem(Path) && Path[0] != u'\\' && StrStr(Path, u":") == nullptr) {
      Path[0] = u'\0';
    }
    if (Tail != nullptr) {
      CopyMem(Path + StrLen(Path), Tail, StrSize(Tail));
    }
  }
  return Path;
}

BOOLEAN IsDotEntry(const CHAR16 *FileName) {
  return StrCompare(FileName, u".") == 0 || StrCompare(FileName, u"..") == 0;
}

// Cuts behind the last separator that has text after it, so the separator stays: "fs0:\a\b" gives
// "fs0:\a\", "fs0:\a\" gives "fs0:\", and "fs0:a" gives "fs0:". For "fs0:\" or a bare "a" it
// returns FALSE and leaves Path unchanged.
BOOLEAN PathDropLastItem(CHAR16 *Path) {
  if (Path == nullptr) {
    return FALSE;
  }
  CHAR16 *Cut = nullptr;
  for (CHAR16 *Walk = Path; *Walk != u'\0'; Walk++) {
    if (*Walk == u'\\' && Walk[1] != u'\0') {
      Cut = Walk + 1;
    } else if (*Walk == u':' && Walk[1] != u'\\' && Walk[1] != u'\0') {
      Cut = Walk + 1;
    }
  }
  if (Cut == nullptr) {
    return FALSE;
  }
  *Cut = u'\0';
  return TRUE;
}

// Returns a pool string the caller frees, or null when memory runs out. With the current directory
// "fs0:\dir", "a" gives "fs0:\dir\a" and "\a" gives "fs0:\a". A path with a map name starts from
// that map's own current directory instead of "cwd".
CHAR16 *ShellFullPath(const CHAR16 *Path) {
  // clang-format off
  ASSERT(Path != ((void *) 0));
  // clang-format on
  if (Path == nullptr) {
    return nullptr;
  }
  const CHAR16 *Base = nullptr;
  const CHAR16 *Rest = Path;
  BOOLEAN HaveMemory = TRUE;
  const CHAR16 *Colon = StrStr(Path, u":");
  if (Colon != nullptr) {
    // The count includes the colon, which stays part of the name looked up; the extra zeroed
    // character ends the string.
    UINTN MapLength = (UINTN)(Colon - Path) + 1;
    auto *MapName = (CHAR16 *)AllocateZeroedPool((MapLength + 1) * sizeof(CHAR16));
    if (MapName == nullptr) {
      HaveMemory = FALSE;
    } else {
      CopyMem(MapName, Path, MapLength * sizeof(CHAR16));
      Base = ShellCurDirGet(MapName);
      FreePool(MapName);
    }
    Rest = Colon + 1;
  } else {
    Base = ShellEnvGet(u"cwd");
  }

  CHAR16 *Result = nullptr;
  UINTN Size = 0;
  if (Base != nullptr && HaveMemory) {
    BOOLEAN Rooted = Rest[0] == u'\\' || Rest[0] == u'/';
    const CHAR16 *BaseColon = StrStr(Base, u":");
    // A rooted path takes only the map name from the base, up to and including its colon;
    // otherwise the whole base is used.
    UINTN BaseCount = Rooted && BaseColon != nullptr ? (UINTN)(BaseColon - Base) + 1 : StrLen(Base);
    // An empty base must skip the call, because a count of 0 asks StrAppendGrow for the whole
    // text.
    BOOLEAN Built = BaseCount == 0 || StrAppendGrow(&Result, &Size, Base, BaseCount) != nullptr;
    // If the base already ends in a backslash this doubles it; PathNormalize folds the two into
    // one.
    if (Built && !Rooted) {
      Built = StrAppendGrow(&Result, &Size, u"\\", 0) != nullptr;
    }
    if (Built) {
      Built = StrAppendGrow(&Result, &Size, Rest, 0) != nullptr;
    }
    if (!Built && Result != nullptr) {
      FreePool(Result);
      Result = nullptr;
    }
  }
  // Without a base directory, or after a failed join, the path is only normalized and may stay
  // relative.
  if (Result == nullptr) {
    Result = CopyText(Path);
  }
  return PathNormalize(Result);
}

EFI_STATUS ShellPathIsFile(const CHAR16 *Name) {
  // clang-format off
  ASSERT(Name != ((void *) 0));
  // clang-format on
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellFileOpenByName(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An open failure was returned unchanged above, so EFI_NOT_FOUND from this line means that the
  // name opened but is a directory.
  Status =
      CheckDirectoryHandle((EFI_FILE_HANDLE)Handle) == EFI_SUCCESS ? EFI_NOT_FOUND : EFI_SUCCESS;
  (VOID) ShellFileClose(&Handle);
  return Status;
}

EFI_STATUS ShellPathIsDirectory(const CHAR16 *DirName) {
  // clang-format off
  ASSERT(DirName != ((void *) 0));
  // clang-format on
  if (DirName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellFileOpenByName(DirName, &Handle, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    Status =
        CheckDirectoryHandle((EFI_FILE_HANDLE)Handle) == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
    (VOID) ShellFileClose(&Handle);
    return Status;
  }
  if (gEfiShellProtocol == nullptr) {
    return Status;
  }
  // A map name alone (FS0: or FS0:\) is a directory even when its root cannot be opened.
  CHAR16 *MapName = CopyText(DirName);
  if (MapName == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Colon = StrStr(MapName, u":");
  // Length 2 is the colon and one more character: "FS0:\" is looked up as "FS0:", while "FS0:\dir"
  // keeps its full text.
  if (Colon != nullptr && StrLen(Colon) == 2) {
    Colon[1] = u'\0';
  }
  // Status still holds the open error, which is returned unless the map knows the name.
  if (gEfiShellProtocol->GetDevicePathFromMap(MapName) != nullptr) {
    Status = EFI_SUCCESS;
  }
  FreePool(MapName);
  return Status;
}

// Tries the name as given, then under "cwd", then under each element of "path" in order; the first
// readable file wins. The result is a pool string the caller frees. Null means not found or out of
// memory. FileName must not be null.
CHAR16 *ShellFileFindInPath(const CHAR16 *FileName) {
  // The shell's own file objects ("NUL", ">i", ">v...") open by these names too, but they are
  // nothing to run.
  if (FileName[0] == u'>' || ShellCommandCompareNames(FileName, u"NUL") == 0 ||
      ShellCommandCompareNames(FileName, u"NULL") == 0) {
    return nullptr;
  }
  if (IsReadableFile(FileName)) {
    return CopyText(FileName);
  }
  const CHAR16 *Cwd = ShellEnvGet(u"cwd");
  if (Cwd != nullptr) {
    CHAR16 *Found = TryCandidate(Cwd, u"\\", FileName);
    if (Found != nullptr) {
      return Found;
    }
  }
  const CHAR16 *SearchPath = ShellEnvGet(u"path");
  if (SearchPath == nullptr) {
    return nullptr;
  }
  // The loop writes terminators over the semicolons, so it works on its own copy of the variable.
  CHAR16 *Elements = CopyText(SearchPath);
  if (Elements == nullptr) {
    return nullptr;
  }
  CHAR16 *Found = nullptr;
  const CHAR16 *Name = FileName;
  for (CHAR16 *Element = Elements; *Element != u'\0' && Found == nullptr;) {
    CHAR16 *End = Element;
    while (*End != u'\0' && *End != u';') {
      End++;
    }
    // Noted before the terminator is written; afterwards a semicolon and the real end look alike,
    // and stepping past the real end would leave the buffer.
    BOOLEAN Last = *End == u'\0';
    *End = u'\0';
    if (Name[0] == u'\\') {
      Name++;
    }
    UINTN Length = StrLen(Element);
    // For "fs0:\bin;fs0:\" and "ls.efi" the candidates are "fs0:\bin\ls.efi" and "fs0:\ls.efi".
    BOOLEAN EndsWithBackslash = Length != 0 && Element[Length - 1] == u'\\';
    Found = TryCandidate(Element, EndsWithBackslash ? u"" : u"\\", Name);
    if (Last) {
      break;
    }
    Element = End + 1;
  }
  FreePool(Elements);
  return Found;
}

CHAR16 *ShellFileFindWithExtensions(const CHAR16 *FileName) {
  // clang-format off
  ASSERT(FileName != ((void *) 0));
  // clang-format on
  if (FileName == nullptr) {
    return nullptr;
  }
  // The bare name is searched in all places before an extension is tried, so a match late in
  // "path" beats a ".NSH" file in the current directory, and ".NSH" beats ".EFI".
  CHAR16 *Found = ShellFileFindInPath(FileName);
  constexpr const CHAR16 *kExtensions[] = {u".NSH", u".EFI"};
  for (const CHAR16 *Extension : kExtensions) {
    if (Found != nullptr) {
      break;
    }
    CHAR16 *Named = nullptr;
    UINTN Size = 0;
    if (StrAppendGrow(&Named, &Size, FileName, 0) == nullptr ||
        StrAppendGrow(&Named, &Size, Extension, 0) == nullptr) {
      if (Named != nullptr) {
        FreePool(Named);
      }
      return nullptr;
    }
    Found = ShellFileFindInPath(Named);
    // The search returns a string of its own, so Named can go even when it was found.
    FreePool(Named);
  }
  return Found;
}
