// The lock box: data saved by the previous boot for the S3 resume path, in a fixed 4 KiB area.
#pragma once

#include "Base.h"

inline constexpr UINTN LOCK_BOX_STORAGE_ADDRESS = 0x806000;
inline constexpr UINTN LOCK_BOX_STORAGE_SIZE = 0x1000;
inline constexpr UINT32 LOCK_BOX_GLOBAL_SIGNATURE = 0x5347424C;  // "LBGS"
inline constexpr UINT32 LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE = 0x1;

struct LOCK_BOX_STORAGE_HEADER {
  UINT32 Signature;
  UINT8 Reserved[8];
};
static_assert(sizeof(LOCK_BOX_STORAGE_HEADER) == 12);

// Packed, 44 bytes: the previous boot's writer keeps the attribute word 64 bits wide, of which
// only bit 0 has a meaning.
struct __attribute__((packed)) LOCK_BOX_ENTRY {
  EFI_GUID Guid;
  UINT64 OrigAddress;
  UINT64 CopyAddress;
  UINT32 Size;
  UINT32 Attributes;
  UINT32 AttributesHigh;
};
static_assert(sizeof(LOCK_BOX_ENTRY) == 44);
static_assert(offsetof(LOCK_BOX_ENTRY, OrigAddress) == 16 &&
              offsetof(LOCK_BOX_ENTRY, CopyAddress) == 24);
static_assert(offsetof(LOCK_BOX_ENTRY, Size) == 32 && offsetof(LOCK_BOX_ENTRY, Attributes) == 36);

// The entries fill the area after the header: 92 of them, up to 0x806FDC.
inline constexpr UINTN LOCK_BOX_FIRST_ENTRY_ADDRESS =
    LOCK_BOX_STORAGE_ADDRESS + sizeof(LOCK_BOX_STORAGE_HEADER);
inline constexpr UINTN LOCK_BOX_ENTRY_COUNT =
    (LOCK_BOX_STORAGE_SIZE - sizeof(LOCK_BOX_STORAGE_HEADER)) / sizeof(LOCK_BOX_ENTRY);
static_assert(LOCK_BOX_ENTRY_COUNT == 92);
static_assert(LOCK_BOX_FIRST_ENTRY_ADDRESS + LOCK_BOX_ENTRY_COUNT * sizeof(LOCK_BOX_ENTRY) ==
              0x806FDC);

// The S3 resume module's start: writes the signature when it is missing (nothing else of the
// area changes) and sets the entry range.
VOID LockBoxStorageInitialize();

// Copies the data saved under Guid: into Buffer (*Length: its size in, the data's size out),
// or, with neither Buffer nor Length, back to where it came from. An entry whose copy or
// original address range is 0, wraps, or overlaps the storage area is refused with
// EFI_VOLUME_CORRUPTED and nothing is copied.
[[nodiscard]] RETURN_STATUS RestoreLockBox(const EFI_GUID *Guid, VOID *Buffer, UINTN *Length);

// Copies every entry that may be restored in place back to where it came from, in storage
// order, up to an empty entry or the end of the area. An entry with a range RestoreLockBox
// would refuse stops the walk with EFI_VOLUME_CORRUPTED; the entries before it are restored.
[[nodiscard]] RETURN_STATUS RestoreAllLockBoxInPlace();
