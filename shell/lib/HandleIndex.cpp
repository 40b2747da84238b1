// Display numbers of handles: given in database order at first use and to later handles as
// they are first shown, kept for the life of the image, never given twice.
#include "shell/lib/HandleIndexList.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/HandleRelationsCache.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

struct HANDLE_INDEX_ENTRY {
  LIST_LINK Link;
  EFI_HANDLE Handle;  // NULL once the handle was seen gone
  UINTN Index;
};

constinit LIST_LINK mHandleList = {&mHandleList, &mHandleList};
// 0 while the list has not been built.
constinit UINTN mNextIndex = 0;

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

BOOLEAN AppendEntry(EFI_HANDLE Handle, UINTN Index) {
  auto *Entry = static_cast<HANDLE_INDEX_ENTRY *>(AllocateZeroedPool(sizeof(HANDLE_INDEX_ENTRY)));
  if (Entry == nullptr) {
    return FALSE;
  }
  Entry->Handle = Handle;
  Entry->Index = Index;
  InsertNodeAtTail(&mHandleList, &Entry->Link);
  return TRUE;
}

HANDLE_INDEX_ENTRY *FindEntry(EFI_HANDLE Handle) {
  for (LIST_LINK *Node = GetFirstNode(&mHandleList); !IsListHeadNode(&mHandleList, Node);
       Node = GetNodeAfter(&mHandleList, Node)) {
    if (((HANDLE_INDEX_ENTRY *)Node)->Handle == Handle) {
      return (HANDLE_INDEX_ENTRY *)Node;
    }
  }
  return nullptr;
}

BOOLEAN ListReady() { return mNextIndex != 0 || !EFI_ERROR(HandleIndexListInit()); }

}  // namespace

VOID HandleIndexListFree() {
  while (!IsListEmpty(&mHandleList)) {
    LIST_LINK *Node = GetFirstNode(&mHandleList);
    RemoveListNode(Node);
    FreePool(Node);
  }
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
    RemoveListNode(&Entry->Link);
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
  if (!ListReady() || TheIndex >= mNextIndex) {
    return nullptr;
  }
  for (LIST_LINK *Node = GetFirstNode(&mHandleList); !IsListHeadNode(&mHandleList, Node);
       Node = GetNodeAfter(&mHandleList, Node)) {
    auto *Entry = (HANDLE_INDEX_ENTRY *)Node;
    if (Entry->Index != TheIndex || Entry->Handle == nullptr) {
      continue;
    }
    if (HandleExists(Entry->Handle)) {
      return Entry->Handle;
    }
    // The number stays spent; the handle's address may come back for another handle.
    Entry->Handle = nullptr;
    return nullptr;
  }
  return nullptr;
}
