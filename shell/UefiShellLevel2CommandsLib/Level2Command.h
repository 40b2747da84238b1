// What the level-2 commands share: the start of every handler, and the small path and name
// routines several file commands use.
#pragma once

#include "Uefi/ShellStatus.h"
#include "shell/lib/ShellOptionParse.h"
#include "shell/lib/ShellPath.h"

// Binds the shell library (and the collation protocol when asked), then parses the command's
// words with page breaks on. SHELL_SUCCESS with *Package set (freed with ShellOptionListFree);
// otherwise the failure was reported and *Package is NULL. AllowNumbers takes words such as -480
// as values.
[[nodiscard]] SHELL_STATUS Level2CommandStart(const CHAR16 *CommandName,
                                              const OPTION_TABLE_ENTRY *Options,
                                              BOOLEAN LocateCollation, PARSED_OPTION_LIST **Package,
                                              BOOLEAN AllowNumbers = FALSE);

// Compares the first Count characters of both strings without regard to case: 0 when equal, -1
// when a copy cannot be made.
INTN StrniCompare(const CHAR16 *First, const CHAR16 *Second, UINTN Count);

// Opens every directory above the last component of Path (not the bare map name); the first
// failure.
[[nodiscard]] EFI_STATUS ParentDirectoriesExist(const CHAR16 *Path);

// TRUE when each of the first Length characters (up to the NUL) is an ASCII letter or digit.
BOOLEAN MapNameIsAlnum(const CHAR16 *Text, UINTN Length);

// A new pool string: Path made absolute against the current directory, normalised, without
// trailing '*'. NULL without memory or without a current directory for a relative path.
CHAR16 *FullyQualifyPath(const CHAR16 *Path);

// A new pool string of the parts joined; NULL without memory.
CHAR16 *Level2Concat(const CHAR16 *First, const CHAR16 *Second, const CHAR16 *Third = nullptr);

// TRUE when Path is Base or lies below it: compared as text without regard to case, on a
// component boundary, trailing '\' ignored on both. Wildcard characters are ordinary ones here.
BOOLEAN PathIsWithin(const CHAR16 *Path, const CHAR16 *Base);
// The same with the devices behind the map names compared, not their text: a path named
// through one map name of a volume lies within a directory named through another of its names.
BOOLEAN PathIsWithinVolume(const CHAR16 *Path, const CHAR16 *Base);

// The text of Path after its map name, or all of it.
const CHAR16 *PathAfterMap(const CHAR16 *Path);
// A pool copy of the map name (with its ':') that begins Path, or that of the current
// directory when Path has none; NULL when there is none or no memory.
CHAR16 *MapNameOf(const CHAR16 *Path);
// TRUE when both paths are on one file system: the map names are the same, either is unknown,
// or they name the same device (an alias).
BOOLEAN OnOneFileSystem(const CHAR16 *Source, const CHAR16 *Target);
