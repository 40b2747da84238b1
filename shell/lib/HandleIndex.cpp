// Display numbers of handles: given in database order at first use and to later handles as
// they are first shown, kept for the life of the image, never given twice. The entries are
// found by handle through a hashed table and by number through an array, so that a listing of
// every handle costs as much per handle at 8,000 handles as at 100.
#include "shell/lib/HandleIndexList.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/HandleRelationsCache.h"
#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

struct HANDLE_INDEX_ENTRY {
  HANDLE_INDEX_ENTRY *NextInBucket;  // entries of the same hash slot
  EFI_HANDLE Handle;                 // NULL once the handle was seen gone
  UINTN Index;
};

// ByNumber[Index] is the entry of that number (NULL for a number without one); Buckets chain
// the entries that still have a handle, by handle.
constinit HANDLE_INDEX_ENTRY **ByNumber = nullptr;
constinit UINTN NumberCapacity = 0;
constinit HANDLE_INDEX_ENTRY **Buckets = nullptr;
constinit UINTN BucketCount = 0;  // a power of two
constinit UINTN HashedCount = 0;
// 0 while the list has not been built.
constinit UINTN mNextIndex = 0;

constexpr UINTN kFirstBuckets = 64;

UINTN BucketOf(EFI_HANDLE Handle) {
  return (UINTN)(((UINT64)(UINTN)Handle >> 3) * 0x9E3779B97F4A7C15ULL >> 20) & (BucketCount - 1);
}

BOOLEAN HandleExists(EFI_HANDLE Handle) {
  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return FALSE;
  }
  if (Protocols != nullptr) {
    FreePool(Protocols);
  }
  return TRUE;
}

VOID Hash(HANDLE_INDEX_ENTRY *Entry) {
  UINTN Slot = BucketOf(Entry->Handle);
  Entry->NextInBucket = Buckets[Slot];
  Buckets[Slot] = Entry;
  HashedCount++;
}

VOID Unhash(HANDLE_INDEX_ENTRY *Entry) {
  for (HANDLE_INDEX_ENTRY **Link = &Buckets[BucketOf(Entry->Handle)]; *Link != nullptr;
       Link = &(*Link)->NextInBucket) {
    if (*Link == Entry) {
      *Link = Entry->NextInBucket;
      HashedCount--;
      return;
    }
  }
}

// Twice the buckets once they hold two entries each on average.
BOOLEAN GrowBuckets() {
  UINTN Count = BucketCount == 0 ? kFirstBuckets : BucketCount * 2;
  auto *Grown = (HANDLE_INDEX_ENTRY **)AllocateZeroedPool(Count * sizeof(HANDLE_INDEX_ENTRY *));
  if (Grown == nullptr) {
    return BucketCount != 0;  // longer chains, still correct
  }
  HANDLE_INDEX_ENTRY **Old = Buckets;
  UINTN OldCount = BucketCount;
  Buckets = Grown;
  BucketCount = Count;
  HashedCount = 0;
  for (UINTN Slot = 0; Slot < OldCount; Slot++) {
    for (HANDLE_INDEX_ENTRY *Entry = Old[Slot]; Entry != nullptr;) {
      HANDLE_INDEX_ENTRY *Next = Entry->NextInBucket;
      Hash(Entry);
      Entry = Next;
    }
  }
  if (Old != nullptr) {
    FreePool(Old);
  }
  return TRUE;
}

BOOLEAN AppendEntry(EFI_HANDLE Handle, UINTN Index) {
  if (Index >= NumberCapacity) {
    UINTN Capacity = NumberCapacity == 0 ? 256 : NumberCapacity;
    while (Capacity <= Index) {
      Capacity *= 2;
    }
    auto *Grown =
        (HANDLE_INDEX_ENTRY **)ResizePool(NumberCapacity * sizeof(HANDLE_INDEX_ENTRY *),
                                          Capacity * sizeof(HANDLE_INDEX_ENTRY *), ByNumber);
    if (Grown == nullptr) {
      return FALSE;
    }
    ByNumber = Grown;
    NumberCapacity = Capacity;
  }
  if ((HashedCount >= 2 * BucketCount) && !GrowBuckets()) {
    return FALSE;
  }
  auto *Entry = static_cast<HANDLE_INDEX_ENTRY *>(AllocateZeroedPool(sizeof(HANDLE_INDEX_ENTRY)));
  if (Entry == nullptr) {
    return FALSE;
  }
  Entry->Handle = Handle;
  Entry->Index = Index;
  ByNumber[Index] = Entry;
  Hash(Entry);
  return TRUE;
}

HANDLE_INDEX_ENTRY *FindEntry(EFI_HANDLE Handle) {
  for (HANDLE_INDEX_ENTRY *Entry = BucketCount != 0 ? Buckets[BucketOf(Handle)] : nullptr;
       Entry != nullptr; Entry = Entry->NextInBucket) {
    if (Entry->Handle == Handle) {
      return Entry;
    }
  }
  return nullptr;
}

BOOLEAN ListReady() { return mNextIndex != 0 || !EFI_ERROR(HandleIndexListInit()); }

}  // namespace

VOID HandleIndexListFree() {
  for (UINTN Index = 0; Index < NumberCapacity; Index++) {
    if (ByNumber[Index] != nullptr) {
      FreePool(ByNumber[Index]);
    }
  }
  if (ByNumber != nullptr) {
    FreePool(ByNumber);
  }
  if (Buckets != nullptr) {
    FreePool(Buckets);
  }
  ByNumber = nullptr;
  NumberCapacity = 0;
  Buckets = nullptr;
  BucketCount = 0;
  HashedCount = 0;
  mNextIndex = 0;
}

[[nodiscard]] EFI_STATUS HandleIndexListInit() {
  HandleIndexListFree();
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!GrowBuckets()) {
    FreePool(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // A handle whose entry cannot be had still spends its number.
    (VOID) AppendEntry(Handles[Index], Index + 1);
  }
  FreePool(Handles);
  mNextIndex = Count + 1;
  return EFI_SUCCESS;
}

UINTN HandleToIndex(EFI_HANDLE TheHandle) {
  if (TheHandle == nullptr || !ListReady()) {
    return 0;
  }
  // While a listing runs on a snapshot the database stays as it is: a number found once holds.
  if (UINTN Known = CachedHandleIndex(TheHandle); Known != 0) {
    return Known;
  }
  if (HANDLE_INDEX_ENTRY *Entry = FindEntry(TheHandle); Entry != nullptr) {
    if (HandleExists(TheHandle)) {
      CacheHandleIndex(TheHandle, Entry->Index);
      return Entry->Index;
    }
    Unhash(Entry);
    ByNumber[Entry->Index] = nullptr;
    FreePool(Entry);
    return 0;
  }
  if (!HandleExists(TheHandle) || !AppendEntry(TheHandle, mNextIndex)) {
    return 0;
  }
  CacheHandleIndex(TheHandle, mNextIndex);
  return mNextIndex++;
}

EFI_HANDLE IndexToHandle(UINTN TheIndex) {
  if (!ListReady() || TheIndex >= mNextIndex || TheIndex >= NumberCapacity) {
    return nullptr;
  }
  HANDLE_INDEX_ENTRY *Entry = ByNumber[TheIndex];
  if (Entry == nullptr || Entry->Handle == nullptr) {
    return nullptr;
  }
  if (HandleExists(Entry->Handle)) {
    return Entry->Handle;
  }
  // The number stays spent; the handle's address may come back for another handle.
  Unhash(Entry);
  Entry->Handle = nullptr;
  return nullptr;
}
