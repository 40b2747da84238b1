// File lists and wildcard search: the shell protocol members that expand patterns into lists
// of EFI_SHELL_FILE_INFO entries.
#pragma once

#include "Protocol/Shell.h"
#include "Protocol/UnicodeCollation.h"

[[nodiscard]] EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle,
                                                       EFI_SHELL_FILE_INFO **FileList);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellFindFiles(const CHAR16 *FilePattern,
                                                  EFI_SHELL_FILE_INFO **FileList);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode,
                                                     EFI_SHELL_FILE_INFO **FileList);
[[nodiscard]] EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList);

EFI_SHELL_FILE_INFO *ShellFileInfoCreate(const EFI_FILE_INFO *Info, SHELL_FILE_HANDLE Handle,
                                         const CHAR16 *FileName, const CHAR16 *BasePath);
EFI_SHELL_FILE_INFO *ShellFileInfoDuplicate(EFI_SHELL_FILE_INFO *Entry, BOOLEAN Keep);
VOID ShellFileInfoFree(EFI_SHELL_FILE_INFO *Entry);

// FilePattern is what is still to match below the directory FileHandle, reached through
// ParentEntry (NULL at the root).
[[nodiscard]] EFI_STATUS ShellFileSearch(const CHAR16 *FilePattern,
                                         EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation,
                                         SHELL_FILE_HANDLE FileHandle,
                                         EFI_SHELL_FILE_INFO **FileList,
                                         const EFI_SHELL_FILE_INFO *ParentEntry,
                                         const CHAR16 *MapName);
