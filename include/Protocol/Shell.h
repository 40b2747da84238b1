// The shell protocol, version 2.2, and its file-list entry (UEFI Shell 2.2, 2.2).
#pragma once

#include "Guid/FileInfo.h"
#include "Protocol/DevicePath.h"
#include "Uefi/BaseType.h"
#include "Uefi/ListLink.h"

// Lays out the table of services a running UEFI shell offers to commands, looked up by this GUID:
// running command lines, environment, aliases, mappings, files, file lists and GUID names. Files
// are worked on through opaque handles, and searches return linked lists of EFI_SHELL_FILE_INFO
// that go back through FreeFileList. The table grew at its end, so MajorVersion and MinorVersion
// must be checked before a member behind them is used. Strings returned as CONST CHAR16 pointers
// stay the shell's, while those returned as plain CHAR16 pointers are the caller's to free.
inline constexpr EFI_GUID gEfiShellProtocolGuid = {
    0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

// These two describe the table as declared here. What the running shell supports is in the table's
// own MajorVersion and MinorVersion, which may be lower.
inline constexpr UINT32 EFI_SHELL_MAJOR_VERSION = 2;
inline constexpr UINT32 EFI_SHELL_MINOR_VERSION = 2;

// A file handle as the shell gives it out: an EFI_FILE_PROTOCOL pointer of revision 1 or later.
using SHELL_FILE_HANDLE = VOID *;

// One entry of a file list; a list is a head entry whose Link heads the others.
struct EFI_SHELL_FILE_INFO {
  // Link is at offset 0, so the address of a link is also the address of its entry. Moving it
  // would break code that casts from one to the other.
  LIST_LINK Link;
  // The result of opening this one file. A list can come back successfully while one of its
  // entries failed, so check Status before using Handle.
  EFI_STATUS Status;
  CONST CHAR16 *FullName;
  // The name without its directory, where FullName has the path too.
  CONST CHAR16 *FileName;
  // May be NULL when the entry was found but not opened, as a search by FindFiles leaves it.
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO *Info;
};
// LIST_LINK takes 16 bytes and the five members after it 8 each: 16 + 5 * 8 = 56.
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 56);
static_assert(offsetof(EFI_SHELL_FILE_INFO, Status) == 16 &&
              offsetof(EFI_SHELL_FILE_INFO, FullName) == 24 &&
              offsetof(EFI_SHELL_FILE_INFO, FileName) == 32 &&
              offsetof(EFI_SHELL_FILE_INFO, Handle) == 40 &&
              offsetof(EFI_SHELL_FILE_INFO, Info) == 48);

using EFI_SHELL_DEVICE_NAME_FLAGS = UINT32;
// The two flags are separate bits and can be combined: 1 | 2 = 3 allows the name to come from
// either source.
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_COMPONENT_NAME = 0x00000001;
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_DEVICE_PATH = 0x00000002;

using EFI_SHELL_EXECUTE = EFI_STATUS(EFIAPI *)(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                               CHAR16 **Environment, EFI_STATUS *StatusCode);
using EFI_SHELL_GET_ENV = CONST CHAR16 *(EFIAPI *)(CONST CHAR16 *Name);
using EFI_SHELL_SET_ENV = EFI_STATUS(EFIAPI *)(CONST CHAR16 *Name, CONST CHAR16 *Value,
                                               BOOLEAN Volatile);
using EFI_SHELL_GET_ALIAS = CONST CHAR16 *(EFIAPI *)(CONST CHAR16 *Alias, BOOLEAN *Volatile);
using EFI_SHELL_SET_ALIAS = EFI_STATUS(EFIAPI *)(CONST CHAR16 *Command, CONST CHAR16 *Alias,
                                                 BOOLEAN Replace, BOOLEAN Volatile);
using EFI_SHELL_GET_HELP_TEXT = EFI_STATUS(EFIAPI *)(CONST CHAR16 *Command, CONST CHAR16 *Sections,
                                                     CHAR16 **HelpText);
using EFI_SHELL_GET_DEVICE_PATH_FROM_MAP =
    CONST EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(CONST CHAR16 *Mapping);
using EFI_SHELL_GET_MAP_FROM_DEVICE_PATH =
    CONST CHAR16 *(EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
using EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(CONST CHAR16 *Path);
using EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH =
    CHAR16 *(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
using EFI_SHELL_SET_MAP = EFI_STATUS(EFIAPI *)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               CONST CHAR16 *Mapping);
using EFI_SHELL_GET_CUR_DIR = CONST CHAR16 *(EFIAPI *)(CONST CHAR16 *FileSystemMapping);
using EFI_SHELL_SET_CUR_DIR = EFI_STATUS(EFIAPI *)(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir);
using EFI_SHELL_OPEN_FILE_LIST = EFI_STATUS(EFIAPI *)(CHAR16 *Path, UINT64 OpenMode,
                                                      EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_FREE_FILE_LIST = EFI_STATUS(EFIAPI *)(EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_REMOVE_DUP_IN_FILE_LIST = EFI_STATUS(EFIAPI *)(EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_BATCH_IS_ACTIVE = BOOLEAN(EFIAPI *)();
using EFI_SHELL_IS_ROOT_SHELL = BOOLEAN(EFIAPI *)();
using EFI_SHELL_ENABLE_PAGE_BREAK = VOID(EFIAPI *)();
using EFI_SHELL_DISABLE_PAGE_BREAK = VOID(EFIAPI *)();
using EFI_SHELL_GET_PAGE_BREAK = BOOLEAN(EFIAPI *)();
using EFI_SHELL_GET_DEVICE_NAME = EFI_STATUS(EFIAPI *)(EFI_HANDLE DeviceHandle,
                                                       EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                                       CHAR8 *Language, CHAR16 **BestDeviceName);
using EFI_SHELL_GET_FILE_INFO = EFI_FILE_INFO *(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_SET_FILE_INFO = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle,
                                                     CONST EFI_FILE_INFO *FileInfo);
using EFI_SHELL_OPEN_FILE_BY_NAME = EFI_STATUS(EFIAPI *)(CONST CHAR16 *FileName,
                                                         SHELL_FILE_HANDLE *FileHandle,
                                                         UINT64 OpenMode);
using EFI_SHELL_CLOSE_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_CREATE_FILE = EFI_STATUS(EFIAPI *)(CONST CHAR16 *FileName, UINT64 FileAttribs,
                                                   SHELL_FILE_HANDLE *FileHandle);
using EFI_SHELL_READ_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize,
                                                 VOID *Buffer);
using EFI_SHELL_WRITE_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize,
                                                  VOID *Buffer);
using EFI_SHELL_DELETE_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_DELETE_FILE_BY_NAME = EFI_STATUS(EFIAPI *)(CONST CHAR16 *FileName);
using EFI_SHELL_GET_FILE_POSITION = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle,
                                                         UINT64 *Position);
using EFI_SHELL_SET_FILE_POSITION = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle,
                                                         UINT64 Position);
using EFI_SHELL_FLUSH_FILE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle);
using EFI_SHELL_FIND_FILES = EFI_STATUS(EFIAPI *)(CONST CHAR16 *FilePattern,
                                                  EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_FIND_FILES_IN_DIR = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileDirHandle,
                                                         EFI_SHELL_FILE_INFO **FileList);
using EFI_SHELL_GET_FILE_SIZE = EFI_STATUS(EFIAPI *)(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
using EFI_SHELL_OPEN_ROOT = EFI_STATUS(EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 SHELL_FILE_HANDLE *FileHandle);
using EFI_SHELL_OPEN_ROOT_BY_HANDLE = EFI_STATUS(EFIAPI *)(EFI_HANDLE DeviceHandle,
                                                           SHELL_FILE_HANDLE *FileHandle);
using EFI_SHELL_REGISTER_GUID_NAME = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid,
                                                          CONST CHAR16 *GuidName);
using EFI_SHELL_GET_GUID_NAME = EFI_STATUS(EFIAPI *)(CONST EFI_GUID *Guid, CONST CHAR16 **GuidName);
using EFI_SHELL_GET_GUID_FROM_NAME = EFI_STATUS(EFIAPI *)(CONST CHAR16 *GuidName, EFI_GUID *Guid);
using EFI_SHELL_GET_ENV_EX = CONST CHAR16 *(EFIAPI *)(CONST CHAR16 *Name, UINT32 *Attributes);

// No member takes a This pointer, unlike those of most UEFI protocols: the functions act on the
// shell that published the table. The order is the binary interface, so a member can't be moved,
// removed or inserted.
struct EFI_SHELL_PROTOCOL {
  // There are two results: the return value tells whether the command line could be run, and
  // *StatusCode is what the command itself returned. Check the return value first.
  [[nodiscard]] EFI_SHELL_EXECUTE Execute;
  EFI_SHELL_GET_ENV GetEnv;
  [[nodiscard]] EFI_SHELL_SET_ENV SetEnv;
  EFI_SHELL_GET_ALIAS GetAlias;
  [[nodiscard]] EFI_SHELL_SET_ALIAS SetAlias;
  // On success *HelpText is a new pool buffer that the caller frees.
  [[nodiscard]] EFI_SHELL_GET_HELP_TEXT GetHelpText;
  EFI_SHELL_GET_DEVICE_PATH_FROM_MAP GetDevicePathFromMap;
  // DevicePath is in and out: on a match, *DevicePath is moved past the part that the mapping
  // covers. Pass a copy of the pointer if the start of the path is needed later, for instance to
  // free it.
  EFI_SHELL_GET_MAP_FROM_DEVICE_PATH GetMapFromDevicePath;
  EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH GetDevicePathFromFilePath;
  // The result is a new pool string for the caller to free, unlike that of GetMapFromDevicePath.
  EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH GetFilePathFromDevicePath;
  [[nodiscard]] EFI_SHELL_SET_MAP SetMap;
  EFI_SHELL_GET_CUR_DIR GetCurDir;
  [[nodiscard]] EFI_SHELL_SET_CUR_DIR SetCurDir;
  [[nodiscard]] EFI_SHELL_OPEN_FILE_LIST OpenFileList;
  // Frees the entries with their names and information and closes the open handles, so neither an
  // entry nor its Handle may be used afterwards. It takes the address of the list pointer.
  [[nodiscard]] EFI_SHELL_FREE_FILE_LIST FreeFileList;
  // Works on the list in place. Entries it drops are freed, so pointers to single entries should
  // not be kept across this call.
  [[nodiscard]] EFI_SHELL_REMOVE_DUP_IN_FILE_LIST RemoveDupInFileList;
  EFI_SHELL_BATCH_IS_ACTIVE BatchIsActive;
  EFI_SHELL_IS_ROOT_SHELL IsRootShell;
  EFI_SHELL_ENABLE_PAGE_BREAK EnablePageBreak;
  EFI_SHELL_DISABLE_PAGE_BREAK DisablePageBreak;
  EFI_SHELL_GET_PAGE_BREAK GetPageBreak;
  // On success *BestDeviceName is a pool string that the caller frees.
  [[nodiscard]] EFI_SHELL_GET_DEVICE_NAME GetDeviceName;
  // Returns the information itself rather than a status, so NULL is the only sign of failure. The
  // buffer comes from pool and is the caller's to free.
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  [[nodiscard]] EFI_SHELL_SET_FILE_INFO SetFileInfo;
  // The handle comes before the mode here, while CreateFile takes the attributes first and the
  // handle last.
  [[nodiscard]] EFI_SHELL_OPEN_FILE_BY_NAME OpenFileByName;
  [[nodiscard]] EFI_SHELL_CLOSE_FILE CloseFile;
  [[nodiscard]] EFI_SHELL_CREATE_FILE CreateFile;
  // *ReadSize is the buffer's size on entry and the number of bytes read on return, so it must be
  // set again before each call in a loop.
  [[nodiscard]] EFI_SHELL_READ_FILE ReadFile;
  [[nodiscard]] EFI_SHELL_WRITE_FILE WriteFile;
  // Closes the handle even when the file can't be deleted, so CloseFile must not follow it.
  [[nodiscard]] EFI_SHELL_DELETE_FILE DeleteFile;
  [[nodiscard]] EFI_SHELL_DELETE_FILE_BY_NAME DeleteFileByName;
  [[nodiscard]] EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  [[nodiscard]] EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  [[nodiscard]] EFI_SHELL_FLUSH_FILE FlushFile;
  [[nodiscard]] EFI_SHELL_FIND_FILES FindFiles;
  [[nodiscard]] EFI_SHELL_FIND_FILES_IN_DIR FindFilesInDir;
  [[nodiscard]] EFI_SHELL_GET_FILE_SIZE GetFileSize;
  [[nodiscard]] EFI_SHELL_OPEN_ROOT OpenRoot;
  [[nodiscard]] EFI_SHELL_OPEN_ROOT_BY_HANDLE OpenRootByHandle;
  // Signalled when the user asks the running command to stop.
  EFI_EVENT ExecutionBreak;
  // The two 32-bit versions share one 8-byte slot, at 320 and 324, so the next pointer falls at
  // 328 without padding.
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  // Shell 2.1 and later.
  [[nodiscard]] EFI_SHELL_REGISTER_GUID_NAME RegisterGuidName;
  // *GuidName points to a string the shell keeps, so the caller must not free it.
  [[nodiscard]] EFI_SHELL_GET_GUID_NAME GetGuidName;
  [[nodiscard]] EFI_SHELL_GET_GUID_FROM_NAME GetGuidFromName;
  // Shell 2.2 and later.
  EFI_SHELL_GET_ENV_EX GetEnvEx;
};
// 39 function pointers and the event take 320 bytes, the versions 8 and the last four pointers 32:
// 360 in all.
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 360);
// The offsets pin points along the table, so a swapped or missing member shows up near its place.
// A version 2.0 table ends at 328, where RegisterGuidName starts, and a 2.1 table at 352, where
// GetEnvEx starts; reading a member past that end would fetch unrelated memory.
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetDeviceName) == 168 &&
              offsetof(EFI_SHELL_PROTOCOL, OpenFileByName) == 192 &&
              offsetof(EFI_SHELL_PROTOCOL, OpenRootByHandle) == 304 &&
              offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 312 &&
              offsetof(EFI_SHELL_PROTOCOL, MajorVersion) == 320 &&
              offsetof(EFI_SHELL_PROTOCOL, MinorVersion) == 324 &&
              offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 328 &&
              offsetof(EFI_SHELL_PROTOCOL, GetEnvEx) == 352);
