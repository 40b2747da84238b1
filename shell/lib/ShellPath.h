// Shell paths (map name, colon, backslash-separated components): normal form, the last
// component, absolute paths, what a path names, and the search along "path".
#pragma once

#include "Uefi/BaseType.h"

// In place: '/' to '\', doubled '\' and "\.\" folded, ".." components resolved.
CHAR16 *PathNormalize(CHAR16 *Path);
// TRUE for the "." and ".." entries of a directory.
BOOLEAN IsDotEntry(const CHAR16 *FileName);
// Cuts the last component in place; FALSE (and unchanged) when there is none to cut.
BOOLEAN PathDropLastItem(CHAR16 *Path);
// A new pool string: Path made absolute against "cwd" or its map's current directory.
CHAR16 *ShellFullPath(const CHAR16 *Path);
// EFI_NOT_FOUND for a directory.
[[nodiscard]] EFI_STATUS ShellPathIsFile(const CHAR16 *Name);
// A bare map name counts as a directory; EFI_NOT_FOUND for a file.
[[nodiscard]] EFI_STATUS ShellPathIsDirectory(const CHAR16 *DirName);
// A new pool string naming the file found as it is, under "cwd" or along "path"; never a
// directory.
CHAR16 *ShellFileFindInPath(const CHAR16 *FileName);
// As ShellFileFindInPath, then with ".NSH" and ".EFI" added.
CHAR16 *ShellFileFindWithExtensions(const CHAR16 *FileName);
