// The network item map and the network list helpers.
#include "support/net/NetMap.h"

#include "support/base/debug/Debug.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Live pairs sit on the Used list in the order they were added, while spare items wait on Recycled
// for the next append. NetMapAppend moves an item from Recycled to Used and deletion moves it
// back, so item memory returns to pool only in NetMapRelease. Count follows the length of Used.
// NetMapInitialize has to run before the other map functions, since they walk or test both list
// heads. Keys are compared as pointers, and neither keys nor values are freed here.
BOOLEAN NetItemInMap(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item) {
  for (LIST_LINK *Link = GetFirstNode(&Map->Used); !IsListHeadNode(&Map->Used, Link);
       Link = GetNodeAfter(&Map->Used, Link)) {
    if (Link == &Item->Link) {
      return TRUE;
    }
  }
  return FALSE;
}

// Steps back from the embedded link to the item holding it, so Link must belong to an item and not
// be a list head.
NET_ITEM_MAP_ITEM *ItemOf(LIST_LINK *Link) {
  return (NET_ITEM_MAP_ITEM *)((UINT8 *)Link - offsetof(NET_ITEM_MAP_ITEM, Link));
}

}  // namespace

VOID NetMapInitialize(NET_ITEM_MAP *Map) {
  // clang-format off
  ASSERT(Map != ((void *) 0));
  // clang-format on
  InitListHeadUnchecked(&Map->Used);
  InitListHeadUnchecked(&Map->Recycled);
  Map->Count = 0;
}

// Frees the items of both lists; whatever their Key and Value point to stays with the caller.
VOID NetMapRelease(NET_ITEM_MAP *Map) {
  // clang-format off
  ASSERT(Map != ((void *) 0));
  // clang-format on
  while (!IsListEmpty(&Map->Used)) {
    LIST_LINK *Link = GetFirstNode(&Map->Used);
    RemoveListNode(Link);
    FreePool(ItemOf(Link));
    Map->Count--;
  }
  // clang-format off
  ASSERT((Map->Count == 0) && IsListEmpty (&Map->Used));
  // clang-format on
  while (!IsListEmpty(&Map->Recycled)) {
    LIST_LINK *Link = GetFirstNode(&Map->Recycled);
    RemoveListNode(Link);
    FreePool(ItemOf(Link));
  }
  // clang-format off
  ASSERT(IsListEmpty (&Map->Recycled));
  // clang-format on
}

BOOLEAN NetMapHasNoItems(const NET_ITEM_MAP *Map) { return Map->Count == 0; }

EFI_STATUS NetMapAppend(NET_ITEM_MAP *Map, VOID *Key, VOID *Value) {
  // clang-format off
  ASSERT(Map != ((void *) 0) && Key != ((void *) 0));
  // clang-format on
  if (IsListEmpty(&Map->Recycled)) {
    // Running out of pool partway is accepted once one item exists: if the third allocation fails,
    // the two earlier items serve this append and the next.
    for (UINTN Index = 0; Index < NET_MAP_ITEM_BATCH; Index++) {
      auto *Item = (NET_ITEM_MAP_ITEM *)AllocatePool(sizeof(NET_ITEM_MAP_ITEM));
      if (Item == nullptr) {
        if (Index == 0) {
          return EFI_OUT_OF_RESOURCES;
        }
        break;
      }
      InsertNodeAtHead(&Map->Recycled, &Item->Link);
    }
  }
  LIST_LINK *Link = GetFirstNode(&Map->Recycled);
  RemoveListNode(Link);
  Link->ForwardLink = nullptr;
  Link->BackLink = nullptr;
  NET_ITEM_MAP_ITEM *Item = ItemOf(Link);
  Item->Key = Key;
  Item->Value = Value;
  InsertNodeAtTail(&Map->Used, &Item->Link);
  Map->Count++;
  return EFI_SUCCESS;
}

// A linear search by pointer identity. Append does not reject duplicates, so the oldest item with
// the key is the one found.
NET_ITEM_MAP_ITEM *NetMapLookupKey(NET_ITEM_MAP *Map, VOID *Key) {
  // clang-format off
  ASSERT(Map != ((void *) 0) && Key != ((void *) 0));
  // clang-format on
  for (LIST_LINK *Link = GetFirstNode(&Map->Used); !IsListHeadNode(&Map->Used, Link);
       Link = GetNodeAfter(&Map->Used, Link)) {
    if (ItemOf(Link)->Key == Key) {
      return ItemOf(Link);
    }
  }
  return nullptr;
}

VOID *NetMapDeleteItem(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item, VOID **Value) {
  // clang-format off
  ASSERT((Map != ((void *) 0)) && (Item != ((void *) 0)));
  ASSERT(NetItemInMap (Map, Item));
  // clang-format on
  if (Map == nullptr || Item == nullptr || !NetItemInMap(Map, Item)) {
    return nullptr;
  }
  RemoveListNode(&Item->Link);
  Map->Count--;
  // The item is recycled, not freed, which is why its Value and Key can still be read below. A
  // later append may overwrite it, so callers must not keep the item pointer.
  InsertNodeAtHead(&Map->Recycled, &Item->Link);
  if (Value != nullptr) {
    *Value = Item->Value;
  }
  return Item->Key;
}

VOID *NetMapDeleteItem(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item) {
  return NetMapDeleteItem(Map, Item, nullptr);
}

VOID *NetMapRemoveFirst(NET_ITEM_MAP *Map, VOID **Value) {
  ASSERT(Map != nullptr && !IsListEmpty(&Map->Used));
  if (Map == nullptr || IsListEmpty(&Map->Used)) {
    return nullptr;
  }
  return NetMapDeleteItem(Map, ItemOf(GetFirstNode(&Map->Used)), Value);
}

EFI_STATUS NetMapForEach(NET_ITEM_MAP *Map, NET_MAP_CALLBACK CallBack, VOID *Arg) {
  // clang-format off
  ASSERT((Map != ((void *) 0)) && (CallBack != ((void *) 0)));
  // clang-format on
  if (Map == nullptr || CallBack == nullptr || IsListEmpty(&Map->Used)) {
    return EFI_SUCCESS;
  }
  LIST_LINK *Link = GetFirstNode(&Map->Used);
  while (!IsListHeadNode(&Map->Used, Link)) {
    // Taken before the call, which may move the current item to the recycle list.
    LIST_LINK *Next = Link->ForwardLink;
    // The callback may delete its own item but not the following one: Next would then lead into
    // the recycle list.
    EFI_STATUS Status = CallBack(Map, ItemOf(Link), Arg);
    // The first error ends the walk and is returned; later items are not visited.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Link = Next;
  }
  return EFI_SUCCESS;
}

VOID NetListInsertBeforeEntry(LIST_LINK *PostEntry, LIST_LINK *NewEntry) {
  // clang-format off
  ASSERT(PostEntry != ((void *) 0) && NewEntry != ((void *) 0));
  // clang-format on
  NewEntry->ForwardLink = PostEntry;
  NewEntry->BackLink = PostEntry->BackLink;
  // PostEntry->BackLink still names the old predecessor here. Changing it first would make
  // NewEntry point to itself. With a list head as PostEntry this appends at the tail.
  PostEntry->BackLink->ForwardLink = NewEntry;
  PostEntry->BackLink = NewEntry;
}

LIST_LINK *NetListTakeFirst(LIST_LINK *Head) {
  // clang-format off
  ASSERT(Head != ((void *) 0));
  // clang-format on
  if (IsListEmpty(Head)) {
    return nullptr;
  }
  LIST_LINK *First = GetFirstNode(Head);
  RemoveListNode(First);
  First->ForwardLink = nullptr;
  First->BackLink = nullptr;
  return First;
}
