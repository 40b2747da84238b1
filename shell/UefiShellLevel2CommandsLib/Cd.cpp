// cd: shows or changes the current directory of the current map.
#include "UefiShellLevel2CommandsLibStrings.h"
#include "shell/UefiShellLevel2CommandsLib/Level2Command.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPath.h"
#include "shell/lib/ShellPrint.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Prints the current directory or moves it within the current map. CmdCd chooses between the two;
// ChangeDirectory strips quotes from the argument, refuses another map, and has AbsolutePath build
// a full normalized path. That path must prove to be a directory before SetCurDir is called, so a
// refused argument leaves the current directory as it was. The strings that Level2Concat builds
// are pool memory and are freed on each way out.
constexpr OPTION_TABLE_ENTRY kNoOptions[] = {{nullptr, OptionEnd}};

// The length excludes the colon: "FS0:\a" gives 3. A path without a colon gives 0, as does one
// that starts with it, so callers that care test for the colon themselves.
UINTN MapNameLength(const CHAR16 *Path) {
  const CHAR16 *Colon = StrStr(Path, u":");
  return Colon == nullptr ? 0 : (UINTN)(Colon - Path);
}

// The path made absolute on the current map; NULL without memory.
CHAR16 *AbsolutePath(const CHAR16 *CurDir, CHAR16 *Path) {
  const CHAR16 *Colon = StrStr(Path, u":");
  CHAR16 *Result = nullptr;
  // A map name without a root after it is relative: with current directory FS0:\a, both "FS0:b"
  // and "b" lead to FS0:\a\b.
  if (Colon != nullptr && Colon[1] != u'\\' && Colon[1] != u'/') {
    Result = Level2Concat(CurDir, u"\\", Colon + 1);
  } else if (Path[0] == u'\\') {
    // Counts the colon as well, so 4 for "FS0:\a". The zeroed buffer has one character more, which
    // ends the string: "\b" then becomes "FS0:\b".
    UINTN MapLength = MapNameLength(CurDir) + 1;
    auto *Map = (CHAR16 *)AllocateZeroedPool((MapLength + 1) * sizeof(CHAR16));
    if (Map != nullptr) {
      for (UINTN Index = 0; Index < MapLength; Index++) {
        Map[Index] = CurDir[Index];
      }
      Result = Level2Concat(Map, Path);
      FreePool(Map);
    }
  } else if (Colon == nullptr) {
    Result = Level2Concat(CurDir, u"\\", Path);
  } else {
    Result = Level2Concat(Path, nullptr);
  }
  if (Result != nullptr) {
    PathNormalize(Result);
  }
  return Result;
}

SHELL_STATUS ChangeDirectory(const CHAR16 *CurDir, const CHAR16 *Argument) {
  // Of two adjacent double quotes the second stays.
  CHAR16 *Path = Level2Concat(Argument, nullptr);
  if (Path == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellLevel2HiiHandle, u"cd");
    return SHELL_OUT_OF_RESOURCES;
  }
  for (CHAR16 *Walk = Path; *Walk != u'\0'; Walk++) {
    if (*Walk == u'"') {
      // Moves the rest of the string, terminator included, one place left over the quote. The
      // ranges overlap, which CopyMem allows.
      CopyMem(Walk, Walk + 1, StrSize(Walk + 1));
    }
  }
  UINTN MapLength = MapNameLength(Path);
  // Map names are compared without regard to case, and by length first, so that FS1 does not pass
  // for the beginning of FS10.
  if (StrStr(Path, u":") != nullptr &&
      (MapLength != MapNameLength(CurDir) || StrniCompare(Path, CurDir, MapLength) != 0)) {
    // Another map is not changed to; that is no success either.
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_MAP_NOF, gShellLevel2HiiHandle, u"cd");
    FreePool(Path);
    return SHELL_NOT_FOUND;
  }
  CHAR16 *Full = AbsolutePath(CurDir, Path);
  FreePool(Path);
  if (Full == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellLevel2HiiHandle, u"cd");
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  CHAR16 *Colon = StrStr(Full, u":");
  if (Colon != nullptr && Colon[1] != u'\0') {
    if (EFI_ERROR(ShellPathIsDirectory(Full))) {
      (VOID)
          ShellPrintStringId(-1, -1, nullptr, STR_GEN_NOT_DIR, gShellLevel2HiiHandle, u"cd", Full);
      Result = SHELL_NOT_FOUND;
    } else {
      // The string is cut after the colon just long enough to copy the map name, "FS0:" from
      // "FS0:\a". The character must go back because Full still supplies the directory and the
      // error text.
      CHAR16 Saved = Colon[1];
      Colon[1] = u'\0';
      CHAR16 *Map = Level2Concat(Full, nullptr);
      Colon[1] = Saved;
      if (Map == nullptr) {
        Result = SHELL_OUT_OF_RESOURCES;
      } else {
        // Colon + 2 skips the colon and the separator, so for "FS0:\a\b" the directory handed over
        // is "a\b".
        if (EFI_ERROR(gEfiShellProtocol->SetCurDir(Map, Colon + 2))) {
          (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_DIR_NF, gShellLevel2HiiHandle, u"cd",
                                    Full);
          Result = SHELL_NOT_FOUND;
        }
        FreePool(Map);
      }
    }
  }
  FreePool(Full);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdCd(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Level2CommandStart(u"cd", kNoOptions, TRUE, &Package);
  // A parameter error does not end the command here. Package may then be null, which is why it is
  // tested before each use below.
  if (Result != SHELL_SUCCESS && Result != SHELL_INVALID_PARAMETER) {
    return Result;
  }
  SHELL_STATUS ParseResult = Result;
  Result = SHELL_SUCCESS;
  const CHAR16 *CurDir = gEfiShellProtocol->GetCurDir(nullptr);
  const CHAR16 *Argument = Package == nullptr ? nullptr : ShellOptionPositional(Package, 1);
  if (Package != nullptr && ShellOptionPositional(Package, 2) != nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"cd");
    Result = SHELL_INVALID_PARAMETER;
  } else if (CurDir == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"cd");
    Result = SHELL_NOT_FOUND;
  } else if (Argument == nullptr) {
    (VOID) ShellPrintStringId(-1, -1, nullptr, STR_GEN_LINE, gShellLevel2HiiHandle, CurDir);
  } else {
    Result = ChangeDirectory(CurDir, Argument);
  }
  if (Package != nullptr) {
    ShellOptionListFree(Package);
  }
  // The parse error wins over whatever the rest of the command returned.
  return ParseResult != SHELL_SUCCESS ? ParseResult : Result;
}
