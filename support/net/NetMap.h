// A map of key-value pointer pairs whose items are recycled instead of freed, and the list
// helpers of the network code.
#pragma once

#include "Uefi/BaseType.h"
#include "support/base/list/List.h"

struct NET_ITEM_MAP_ITEM {
  LIST_LINK Link;
  VOID *Key;
  VOID *Value;
};
static_assert(sizeof(NET_ITEM_MAP_ITEM) == 32);

struct NET_ITEM_MAP {
  LIST_LINK Used;
  LIST_LINK Recycled;
  UINTN Count;
};

// Items are taken from pool this many at a time when none is left to recycle.
inline constexpr UINTN NET_MAP_ITEM_BATCH = 64;

using NET_MAP_CALLBACK = EFI_STATUS(EFIAPI *)(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item,
                                              VOID *Arg);

VOID NetMapInitialize(NET_ITEM_MAP *Map);
VOID NetMapRelease(NET_ITEM_MAP *Map);
BOOLEAN NetMapHasNoItems(const NET_ITEM_MAP *Map);
[[nodiscard]] EFI_STATUS NetMapAppend(NET_ITEM_MAP *Map, VOID *Key, VOID *Value);
NET_ITEM_MAP_ITEM *NetMapLookupKey(NET_ITEM_MAP *Map, VOID *Key);
VOID *NetMapDeleteItem(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item);
// The form that also gives back the item's value.
VOID *NetMapDeleteItem(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item, VOID **Value);
// Removes the first item (the map must not be empty) and returns its key.
VOID *NetMapRemoveFirst(NET_ITEM_MAP *Map, VOID **Value);
// Calls CallBack for every item in order; the call may delete the item it is given.
[[nodiscard]] EFI_STATUS NetMapForEach(NET_ITEM_MAP *Map, NET_MAP_CALLBACK CallBack, VOID *Arg);

// Links NewEntry directly in front of PostEntry.
VOID NetListInsertBeforeEntry(LIST_LINK *PostEntry, LIST_LINK *NewEntry);
// Unlinks the first link (its pointers cleared) and returns it; NULL for an empty list.
LIST_LINK *NetListTakeFirst(LIST_LINK *Head);
