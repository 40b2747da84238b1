// Sorting a shell file list by name without regard to case.
#pragma once

#include "Protocol/Shell.h"

enum SHELL_SORT_FILE_LIST : UINT32 {
  ShellSortFileListByFileName = 0,
  // Any other value sorts by full name.
  ShellSortFileListByFullName = 1,
};

// Stable within equal keys. With Duplicates, every entry but the first of each key moves to a
// new list given there (NULL when there were none); without, they stay next to it.
[[nodiscard]] EFI_STATUS ShellFileListSort(EFI_SHELL_FILE_INFO **FileList,
                                           EFI_SHELL_FILE_INFO **Duplicates, UINT32 Order);
