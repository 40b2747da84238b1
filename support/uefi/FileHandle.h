// Open files through the UEFI file protocol: member wrappers with a NULL test, the information
// record, and directory walks.
#pragma once

#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"

// The entry buffer of a directory walk to begin with: the fixed part of the information record
// and 261 name characters, NUL included. Longer names grow it.
inline constexpr UINTN DIRECTORY_ENTRY_BUFFER_SIZE = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);
static_assert(DIRECTORY_ENTRY_BUFFER_SIZE == 602);

// Each wrapper answers EFI_INVALID_PARAMETER for a NULL handle, else the member's status.
[[nodiscard]] EFI_STATUS SetFileInfo(EFI_FILE_HANDLE FileHandle, EFI_FILE_INFO *FileInfo);
[[nodiscard]] EFI_STATUS ReadFile(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
[[nodiscard]] EFI_STATUS WriteFile(EFI_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
[[nodiscard]] EFI_STATUS CloseFileHandle(EFI_FILE_HANDLE FileHandle);
[[nodiscard]] EFI_STATUS DeleteFile(EFI_FILE_HANDLE FileHandle);
[[nodiscard]] EFI_STATUS SetFilePosition(EFI_FILE_HANDLE FileHandle, UINT64 Position);
[[nodiscard]] EFI_STATUS GetFilePosition(EFI_FILE_HANDLE FileHandle, UINT64 *Position);
[[nodiscard]] EFI_STATUS FlushFile(EFI_FILE_HANDLE FileHandle);

// The information record in new pool memory, or NULL.
EFI_FILE_INFO *GetFileInfo(EFI_FILE_HANDLE FileHandle);
// EFI_DEVICE_ERROR when the information cannot be read.
[[nodiscard]] EFI_STATUS GetFileSize(EFI_FILE_HANDLE FileHandle, UINT64 *Size);
// EFI_SUCCESS for a directory, EFI_NOT_FOUND for any other file.
[[nodiscard]] EFI_STATUS CheckDirectoryHandle(EFI_FILE_HANDLE DirHandle);

// Starts a walk: *Buffer gets a new pool buffer holding the first entry; an empty directory is
// EFI_NOT_FOUND with *Buffer NULL.
[[nodiscard]] EFI_STATUS ReadFirstDirEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer);
// Reads the next entry into *Buffer, which is replaced by a larger one for a longer name. At the
// end *Buffer is freed and set to NULL and *NoFile set to TRUE.
[[nodiscard]] EFI_STATUS ReadNextDirEntry(EFI_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer,
                                          BOOLEAN *NoFile);
