// The shell library: binding to the running shell's protocols, and file operations, file lists,
// environment and current directories through them.
#pragma once

#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"

// The shell protocol and the running command's parameters, bound by ShellLibraryInit.
extern EFI_SHELL_PROTOCOL *gEfiShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol;

// The file operations every command uses, filled from the bound shell protocol.
struct SHELL_FILE_OPS {
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  [[nodiscard]] EFI_SHELL_SET_FILE_INFO SetFileInfo;
  [[nodiscard]] EFI_SHELL_READ_FILE ReadFile;
  [[nodiscard]] EFI_SHELL_WRITE_FILE WriteFile;
  [[nodiscard]] EFI_SHELL_CLOSE_FILE CloseFile;
  [[nodiscard]] EFI_SHELL_DELETE_FILE DeleteFile;
  [[nodiscard]] EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  [[nodiscard]] EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  [[nodiscard]] EFI_SHELL_FLUSH_FILE FlushFile;
  [[nodiscard]] EFI_SHELL_GET_FILE_SIZE GetFileSize;
};

extern SHELL_FILE_OPS FileFunctionMap;

// Run by the image entry: nothing bound.
VOID ShellLibConstructor();
// Release, then bind: every command calls it first, to see its own invocation's parameters.
[[nodiscard]] EFI_STATUS ShellLibraryInit();
// EFI_NOT_FOUND without a shell protocol.
[[nodiscard]] EFI_STATUS ShellLibraryBind(EFI_HANDLE ImageHandle);
// Closes what is bound; also the library's destructor at image exit.
[[nodiscard]] EFI_STATUS ShellLibraryRelease(EFI_HANDLE ImageHandle);

// Create mode also creates the immediate parent directory and sets Attributes on the file.
[[nodiscard]] EFI_STATUS ShellFileOpenByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                             UINT64 OpenMode, UINT64 Attributes);
[[nodiscard]] EFI_STATUS ShellFileCreateDirectory(const CHAR16 *DirectoryName,
                                                  SHELL_FILE_HANDLE *FileHandle);
// A pool copy of the information record, or NULL.
EFI_FILE_INFO *ShellFileGetInfo(SHELL_FILE_HANDLE FileHandle);
[[nodiscard]] EFI_STATUS ShellFileRead(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
[[nodiscard]] EFI_STATUS ShellFileWrite(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize,
                                        VOID *Buffer);
[[nodiscard]] EFI_STATUS ShellFileGetSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
[[nodiscard]] EFI_STATUS ShellFileRewind(SHELL_FILE_HANDLE FileHandle);
// The caller's place keeps the handle.
[[nodiscard]] EFI_STATUS ShellFileClose(SHELL_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS ShellFileDelete(SHELL_FILE_HANDLE *FileHandle);
// Leaves the position where it was.
BOOLEAN ShellFileAtEnd(SHELL_FILE_HANDLE Handle);
[[nodiscard]] EFI_STATUS ShellFileIsPresent(const CHAR16 *Name);
// EFI_SUCCESS also when there is nothing to delete.
[[nodiscard]] EFI_STATUS ShellFileDeleteIfPresent(const CHAR16 *Name);

// Adds the files matching Arg (quotes removed) to *ListHead, made when NULL. Nothing found at
// all: EFI_NOT_FOUND and *ListHead NULL.
[[nodiscard]] EFI_STATUS ShellFileListOpen(const CHAR16 *Arg, UINT64 OpenMode,
                                           EFI_SHELL_FILE_INFO **ListHead);
// The same without opening the files, for a listing: Arg names its map.
[[nodiscard]] EFI_STATUS ShellFileListFind(const CHAR16 *Arg, EFI_SHELL_FILE_INFO **ListHead);
[[nodiscard]] EFI_STATUS ShellFileListFree(EFI_SHELL_FILE_INFO **ListHead);

// A pool copy of String without its double quotes; of two adjacent quotes only the first goes.
[[nodiscard]] EFI_STATUS StrCopyUnquoted(CHAR16 **Destination, const CHAR16 *String);

// Texts owned by the shell.
const CHAR16 *ShellEnvGet(const CHAR16 *EnvKey);
const CHAR16 *ShellCurDirGet(const CHAR16 *DeviceName);
