// The command library's map list: every file system and block device the shell names, the
// current map, and the rebuild that numbers them and gives consistent names.
#pragma once

#include "Protocol/DevicePath.h"
#include "support/base/list/List.h"

struct SHELL_MAP_ENTRY {
  LIST_LINK Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  CHAR16 *MapName;
  CHAR16 *CurrentDirectoryPath;
  UINT64 Flags;
};

extern constinit LIST_LINK gShellMapList;
extern constinit SHELL_MAP_ENTRY *gShellCurMap;

// Rebuilds the whole list: FSn: and consistent names for file systems, BLKn: for block
// devices, and "path" over every file system.
[[nodiscard]] EFI_STATUS ShellCommandInitMapsAndPath();
// Appends an entry with copies of Name and DevicePath; with AddToPath the map's directories
// go into "path".
[[nodiscard]] EFI_STATUS ShellCommandAddMapEntry(const CHAR16 *Name,
                                                 const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 BOOLEAN AddToPath);
// "FS%d:" for Kind 0, else "BLK%d:", from the kind's counter; NULL without memory.
CHAR16 *ShellCommandNextMapName(UINTN Kind);
// The first entry of that name without regard to case, or NULL.
SHELL_MAP_ENTRY *ShellCommandMapByName(const CHAR16 *Name);
// Unlinks and frees the entry with its three strings; a current map that is this entry is
// cleared.
VOID ShellMapEntryFree(SHELL_MAP_ENTRY *Entry);
// Frees every entry.
VOID ShellCommandFreeMapList();
