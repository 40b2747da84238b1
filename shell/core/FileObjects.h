// The file objects the shell makes itself: the console and NUL files, memory files, variable
// files, the 8-bit wrapper, and the console protocols over a file.
#pragma once

#include "Protocol/Shell.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"

// The eleven slots of a first-revision file handle; each object keeps its fields behind them.
struct SHELL_FILE_SLOTS {
  UINT64 Revision;
  [[nodiscard]] EFI_FILE_OPEN Open;
  [[nodiscard]] EFI_FILE_CLOSE Close;
  [[nodiscard]] EFI_FILE_DELETE Delete;
  [[nodiscard]] EFI_FILE_READ Read;
  [[nodiscard]] EFI_FILE_WRITE Write;
  [[nodiscard]] EFI_FILE_GET_POSITION GetPosition;
  [[nodiscard]] EFI_FILE_SET_POSITION SetPosition;
  [[nodiscard]] EFI_FILE_GET_INFO GetInfo;
  [[nodiscard]] EFI_FILE_SET_INFO SetInfo;
  [[nodiscard]] EFI_FILE_FLUSH Flush;
};
static_assert(sizeof(SHELL_FILE_SLOTS) == SIZE_OF_EFI_FILE_PROTOCOL_REVISION1);
static_assert(offsetof(SHELL_FILE_SLOTS, Flush) == offsetof(EFI_FILE_PROTOCOL, Flush));

struct MEMORY_FILE {
  SHELL_FILE_SLOTS File;
  VOID *Buffer;
  UINT64 Position;
  UINT64 BufferSize;
  BOOLEAN Unicode;
  UINT64 FileSize;
};

struct ENV_VAR_FILE {
  SHELL_FILE_SLOTS File;
  // Byte position in the text the file reads: the mark, then the value. The position and the
  // text's size are the file's, so readers that need them (text input, the line reader, the
  // 8-bit wrapper) take a variable as input.
  UINT64 Position;
  CHAR16 Name[1];
};

struct ASCII_FILE_WRAPPER {
  SHELL_FILE_SLOTS File;
  BOOLEAN Unicode;
  EFI_FILE_PROTOCOL *Inner;
  // The mark is given once per pass from the start, so a reader that takes two bytes at a
  // time gets the mark and then the characters.
  BOOLEAN MarkPending;
};

struct FILE_TEXT_OUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
  SHELL_FILE_HANDLE FileHandle;
  EFI_HANDLE Handle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
};

struct FILE_TEXT_IN {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIn;
  SHELL_FILE_HANDLE FileHandle;
  EFI_HANDLE Handle;
  UINT64 Remaining;
  // Standard input redirected from an 8-bit file: one byte per key.
  BOOLEAN Ascii;
};

// The static objects; Close and Delete do nothing. Reading StdIn runs the line editor.
extern constinit EFI_FILE_PROTOCOL FileInterfaceStdIn;
extern constinit EFI_FILE_PROTOCOL FileInterfaceStdOut;
extern constinit EFI_FILE_PROTOCOL FileInterfaceStdErr;
extern constinit EFI_FILE_PROTOCOL FileInterfaceNulFile;

EFI_FILE_PROTOCOL *MemoryFileCreate(BOOLEAN Unicode);
// The file information record of a file object of FileSize bytes: no name, times or attributes.
[[nodiscard]] EFI_STATUS ShellFileObjectInfo(const EFI_GUID *InformationType, UINTN *BufferSize,
                                             VOID *Buffer, UINT64 FileSize);
EFI_FILE_PROTOCOL *EnvVarFileCreate(const CHAR16 *Name);
EFI_FILE_PROTOCOL *AsciiFileWrap(EFI_FILE_PROTOCOL *Inner);
FILE_TEXT_OUT *FileTextOutCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle,
                                 EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut);
FILE_TEXT_IN *FileTextInCreate(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle,
                               BOOLEAN Ascii = FALSE);
[[nodiscard]] EFI_STATUS FileTextInClose(FILE_TEXT_IN *Record);
// Uninstalls the text output from its handle and frees it; the file stays open.
[[nodiscard]] EFI_STATUS FileTextOutClose(FILE_TEXT_OUT *Record);
