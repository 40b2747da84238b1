// The records that every file system of the host hands out through GetInfo and directory reads
// (UEFI 2.10, 13.5): a fixed part followed by a NUL-terminated UCS-2 name or label. Names that a
// SetInfo caller hands in must end inside the buffer it gave.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Guid/FileInfo.h"
#include "Guid/FileSystemInfo.h"

namespace kest::storage {

// Fixed with its Size set to the whole record's, followed by Name and its NUL.
std::vector<UINT8> FileInfoRecord(EFI_FILE_INFO Fixed, std::u16string_view Name);
std::vector<UINT8> FileSystemInfoRecord(EFI_FILE_SYSTEM_INFO Fixed, std::u16string_view Label);
// The volume label record: the label and its NUL alone.
std::vector<UINT8> VolumeLabelRecord(std::u16string_view Label);

// Record copied to Buffer when it fits; else EFI_BUFFER_TOO_SMALL with the size it needs.
[[nodiscard]] EFI_STATUS GiveRecord(const std::vector<UINT8> &Record, UINTN *BufferSize,
                                    VOID *Buffer);

// The NUL-terminated text at the start of Buffer's Bytes; nothing when none ends inside.
std::optional<std::u16string> BoundedText(const VOID *Buffer, UINTN Bytes);

}  // namespace kest::storage
