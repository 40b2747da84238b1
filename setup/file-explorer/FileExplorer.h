// The file explorer: a setup page on which the user picks a file on any volume with a simple
// file system (or creates one), walking directories, seeing only the files of a type when a
// filter is given. Each image that links it has its own state and its own registration of the
// page, set up by FileExplorerInit in its entry and taken down by FileExplorerTeardown.
#pragma once

#include "Protocol/DevicePath.h"

// Called with the path of the file the user chose; TRUE ends the explorer with that file, FALSE
// keeps it open.
using FILE_EXPLORER_CHOOSE_HANDLER = BOOLEAN (*)(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// Shows the volume list and lets the user walk to a file. *File gets a new pool copy of the
// chosen file's device path (the caller frees it), or NULL when the user left without a choice.
// FileType ("efi", ".efi;.img") limits the files listed to those whose extension occurs in it;
// NULL lists every file. A start directory is not supported (RootDirectory must be NULL).
// A file or folder that cannot be created ends the run with its error and *File NULL.
[[nodiscard]] EFI_STATUS FileExplorerPickFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory,
                                              const CHAR16 *FileType,
                                              FILE_EXPLORER_CHOOSE_HANDLER ChosenHandler,
                                              EFI_DEVICE_PATH_PROTOCOL **File);

// Registers the page for this image: its vendor device path carries ImageFileGuid, the image's
// own file GUID, so that every image's page has a path of its own.
VOID FileExplorerInit(const EFI_GUID *ImageFileGuid);
VOID FileExplorerTeardown();

// Str1, a backslash and Str2 in new pool memory, with "\.\" dropped and each "\..\" taking the
// component before it (never past the root); NULL when the sizes overflow.
CHAR16 *FileExplorerAppendPath(const CHAR16 *Str1, const CHAR16 *Str2);
