// The lock box in its fixed storage area.
#include "support/vm/LockBox.h"

#include "Uefi/BaseType.h"
#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"

namespace {

// Empty until the storage is initialised: a lock box not yet set up holds nothing.
LOCK_BOX_ENTRY *mLockBoxEntries = nullptr;
LOCK_BOX_ENTRY *mLockBoxEntriesEnd = nullptr;

// A range an entry names: not at 0, not wrapping the address space, and clear of the storage
// area itself, so that a stale or forged entry can neither read past memory nor overwrite the
// entries while they are walked.
BOOLEAN IsUsableRange(UINT64 Address, UINT64 Size) {
  if (Address == 0 || Size > ~(UINT64)0 - Address) {
    return FALSE;
  }
  UINT64 End = Address + Size;
  return End <= LOCK_BOX_STORAGE_ADDRESS ||
         Address >= LOCK_BOX_STORAGE_ADDRESS + LOCK_BOX_STORAGE_SIZE;
}

}  // namespace

VOID LockBoxStorageInitialize() {
  auto *Header = (volatile LOCK_BOX_STORAGE_HEADER *)LOCK_BOX_STORAGE_ADDRESS;
  if (Header->Signature != LOCK_BOX_GLOBAL_SIGNATURE) {
    Header->Signature = LOCK_BOX_GLOBAL_SIGNATURE;
  }
  mLockBoxEntries = (LOCK_BOX_ENTRY *)LOCK_BOX_FIRST_ENTRY_ADDRESS;
  mLockBoxEntriesEnd = mLockBoxEntries + LOCK_BOX_ENTRY_COUNT;
}

[[nodiscard]] EFI_STATUS RestoreLockBox(const EFI_GUID *Guid, VOID *Buffer, UINTN *Length) {
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer));
  if ((Buffer == nullptr) != (Length == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  for (LOCK_BOX_ENTRY *Entry = mLockBoxEntries; Entry < mLockBoxEntriesEnd && Entry->Size != 0;
       Entry++) {
    // The entries are packed; CompareGuid reads GUIDs at any address.
    if (!CompareGuid((const EFI_GUID *)((const UINT8 *)Entry + OFFSET_OF(LOCK_BOX_ENTRY, Guid)),
                     Guid)) {
      continue;
    }
    if (!IsUsableRange(Entry->CopyAddress, Entry->Size)) {
      return EFI_VOLUME_CORRUPTED;
    }
    VOID *Destination;
    if (Buffer == nullptr) {
      if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
        return EFI_WRITE_PROTECTED;
      }
      if (!IsUsableRange(Entry->OrigAddress, Entry->Size)) {
        return EFI_VOLUME_CORRUPTED;
      }
      Destination = (VOID *)(UINTN)Entry->OrigAddress;
    } else {
      UINTN BufferLength = *Length;
      *Length = Entry->Size;
      if (BufferLength < Entry->Size) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Destination = Buffer;
    }
    CopyMem(Destination, (const VOID *)(UINTN)Entry->CopyAddress, Entry->Size);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

[[nodiscard]] EFI_STATUS RestoreAllLockBoxInPlace() {
  for (LOCK_BOX_ENTRY *Entry = mLockBoxEntries; Entry < mLockBoxEntriesEnd && Entry->Size != 0;
       Entry++) {
    if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      continue;
    }
    if (!IsUsableRange(Entry->CopyAddress, Entry->Size) ||
        !IsUsableRange(Entry->OrigAddress, Entry->Size)) {
      return EFI_VOLUME_CORRUPTED;
    }
    DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace",
           (const UINT8 *)Entry + OFFSET_OF(LOCK_BOX_ENTRY, Guid),
           (VOID *)(UINTN)Entry->OrigAddress));
    CopyMem((VOID *)(UINTN)Entry->OrigAddress, (const VOID *)(UINTN)Entry->CopyAddress,
            Entry->Size);
  }
  return EFI_SUCCESS;
}
