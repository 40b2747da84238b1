// The simple file system protocol and the file protocol it opens, revisions 1 and 2
// (UEFI 2.10, 13.4 and 13.5).
#pragma once

#include "Uefi/BaseType.h"

inline constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;

inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_LATEST_REVISION = EFI_FILE_PROTOCOL_REVISION2;

// Open modes: read, read-write, or read-write-create (the only three valid combinations).
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// File attributes, in Open's Attributes (for a created file) and in EFI_FILE_INFO.Attribute.
inline constexpr UINT64 EFI_FILE_READ_ONLY = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_HIDDEN = 0x0000000000000002ULL;
inline constexpr UINT64 EFI_FILE_SYSTEM = 0x0000000000000004ULL;
inline constexpr UINT64 EFI_FILE_RESERVED = 0x0000000000000008ULL;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010ULL;
inline constexpr UINT64 EFI_FILE_ARCHIVE = 0x0000000000000020ULL;
inline constexpr UINT64 EFI_FILE_VALID_ATTR = 0x0000000000000037ULL;

// SetPosition to this value moves to the end of the file.
inline constexpr UINT64 EFI_FILE_POSITION_END = 0xFFFFFFFFFFFFFFFFULL;

struct EFI_FILE_PROTOCOL;

// The asynchronous request of the revision-2 members; Event NULL makes the call blocking.
struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  VOID *Buffer;
};
static_assert(sizeof(EFI_FILE_IO_TOKEN) == 32 && offsetof(EFI_FILE_IO_TOKEN, Buffer) == 24);

using EFI_FILE_OPEN = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                           CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
// Closes the handle in every case; EFI_WARN_DELETE_FAILURE when the file was not deleted.
using EFI_FILE_DELETE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
// On a directory, reads one EFI_FILE_INFO per call; *BufferSize 0 on return means the end.
using EFI_FILE_READ = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                           VOID *Buffer);
using EFI_FILE_WRITE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                            VOID *Buffer);
using EFI_FILE_GET_POSITION = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
using EFI_FILE_SET_POSITION = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINT64 Position);
using EFI_FILE_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                               UINTN *BufferSize, VOID *Buffer);
using EFI_FILE_SET_INFO = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                               UINTN BufferSize, VOID *Buffer);
using EFI_FILE_FLUSH = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
using EFI_FILE_OPEN_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This,
                                              EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                              UINT64 OpenMode, UINT64 Attributes,
                                              EFI_FILE_IO_TOKEN *Token);
using EFI_FILE_READ_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
using EFI_FILE_WRITE_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
using EFI_FILE_FLUSH_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

// A revision-1 handle ends after Flush; only a revision-2 handle has the Ex members.
struct EFI_FILE_PROTOCOL {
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
  [[nodiscard]] EFI_FILE_OPEN_EX OpenEx;
  [[nodiscard]] EFI_FILE_READ_EX ReadEx;
  [[nodiscard]] EFI_FILE_WRITE_EX WriteEx;
  [[nodiscard]] EFI_FILE_FLUSH_EX FlushEx;
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80 &&
              offsetof(EFI_FILE_PROTOCOL, OpenEx) == 88);
inline constexpr UINTN SIZE_OF_EFI_FILE_PROTOCOL_REVISION1 = offsetof(EFI_FILE_PROTOCOL, OpenEx);

using EFI_FILE_HANDLE = EFI_FILE_PROTOCOL *;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

using EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME =
    EFI_STATUS(EFIAPI *)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  [[nodiscard]] EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
