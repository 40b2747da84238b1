// Routes, route lookup and the route cache.
#include "network/ipv4/Ip4Route.h"

#include "support/uefi/MemoryAllocation.h"

namespace {

UINTN CacheBucket(IP4_ADDR Dest, IP4_ADDR Src) { return (Dest ^ Src) % IP4_ROUTE_CACHE_HASH_VALUE; }

IP4_ROUTE_RECORD *CreateRouteEntry(IP4_ADDR Dest, IP4_ADDR Netmask, IP4_ADDR GateWay) {
  auto *RtEntry = (IP4_ROUTE_RECORD *)AllocatePool(sizeof(IP4_ROUTE_RECORD));
  if (RtEntry == nullptr) {
    return nullptr;
  }
  InitListHead(&RtEntry->Link);
  // This reference passes to the RouteArea list when Ip4AddRoute inserts the record.
  RtEntry->RefCnt = 1;
  RtEntry->Dest = Dest;
  RtEntry->Netmask = Netmask;
  RtEntry->NextHop = GateWay;
  // A gateway of 0 means the destination is on the link, so Ip4Route takes the destination itself
  // as next hop.
  RtEntry->Flag = GateWay == 0 ? IP4_DIRECT_ROUTE : 0;
  return RtEntry;
}

IP4_ROUTE_CACHE_RECORD *CreateRouteCacheEntry(IP4_ADDR Dst, IP4_ADDR Src, IP4_ADDR GateWay,
                                              IP4_ROUTE_RECORD *Tag) {
  auto *RtCacheEntry = (IP4_ROUTE_CACHE_RECORD *)AllocatePool(sizeof(IP4_ROUTE_CACHE_RECORD));
  if (RtCacheEntry == nullptr) {
    return nullptr;
  }
  InitListHead(&RtCacheEntry->Link);
  // The reference of the cache list; Ip4Route adds a second one for its caller.
  RtCacheEntry->RefCnt = 1;
  RtCacheEntry->Dest = Dst;
  RtCacheEntry->Src = Src;
  RtCacheEntry->NextHop = GateWay;
  // Stored without raising the route's count, so a route's cache entries have to be purged before
  // it is freed.
  RtCacheEntry->Tag = Tag;
  return RtCacheEntry;
}

// Drops every cache entry made from Tag; with Tag none, every entry.
VOID PurgeRouteCache(IP4_ROUTING_TABLE *RtTable, const IP4_ROUTE_RECORD *Tag, BOOLEAN All) {
  for (UINTN Index = 0; Index < IP4_ROUTE_CACHE_HASH_VALUE; Index++) {
    LIST_LINK *Head = &RtTable->Cache[Index];
    // Next is read before the body runs, because the entry may be freed there.
    for (LIST_LINK *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
         Entry = Next, Next = Entry->ForwardLink) {
      auto *RtCacheEntry = (IP4_ROUTE_CACHE_RECORD *)Entry;
      // With All false, a null Tag would match the entries that were made without a route, not the
      // whole cache.
      if (All || RtCacheEntry->Tag == Tag) {
        RemoveListNode(Entry);
        Ip4FreeRouteCacheEntry(RtCacheEntry);
      }
    }
  }
}

// Longest prefix match over the chain. Length is the outer loop, so a /24 in a later table beats a
// /16 in the first; at equal length the earlier table wins. The route is returned without a new
// reference.
IP4_ROUTE_RECORD *FindRouteEntry(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dst) {
  for (INTN Len = IP4_MASK_MAX; Len >= 0; Len--) {
    for (IP4_ROUTING_TABLE *Table = RtTable; Table != nullptr; Table = Table->Next) {
      LIST_LINK *Head = &Table->RouteArea[Len];
      for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
        auto *RtEntry = (IP4_ROUTE_RECORD *)Entry;
        if (IP4_NET_EQUAL(RtEntry->Dest, Dst, RtEntry->Netmask)) {
          return RtEntry;
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

IP4_ROUTING_TABLE *Ip4CreateRouteTable() {
  // Zeroed memory leaves Next null and TotalNum 0, but the list heads still have to be pointed at
  // themselves below, or walking them would follow null links.
  auto *RtTable = (IP4_ROUTING_TABLE *)AllocateZeroedPool(sizeof(IP4_ROUTING_TABLE));
  if (RtTable == nullptr) {
    return nullptr;
  }
  RtTable->RefCnt = 1;
  for (LIST_LINK &Head : RtTable->RouteArea) {
    InitListHead(&Head);
  }
  for (LIST_LINK &Head : RtTable->Cache) {
    InitListHead(&Head);
  }
  return RtTable;
}

VOID Ip4FreeRouteTable(IP4_ROUTING_TABLE *RtTable) {
  ASSERT(RtTable->RefCnt > 0);
  // The contents go with the last reference. The table in Next is not touched.
  if (--RtTable->RefCnt > 0) {
    return;
  }
  for (LIST_LINK &Head : RtTable->RouteArea) {
    while (!IsListEmpty(&Head)) {
      LIST_LINK *Entry = Head.ForwardLink;
      // Unlinked before its release, since a record with other references outlives this table and
      // must not stay on its list.
      RemoveListNode(Entry);
      Ip4FreeRouteEntry((IP4_ROUTE_RECORD *)Entry);
    }
  }
  PurgeRouteCache(RtTable, nullptr, TRUE);
  FreePool(RtTable);
}

VOID Ip4FreeRouteEntry(IP4_ROUTE_RECORD *RtEntry) {
  ASSERT(RtEntry->RefCnt > 0);
  if (--RtEntry->RefCnt == 0) {
    FreePool(RtEntry);
  }
}

VOID Ip4FreeRouteCacheEntry(IP4_ROUTE_CACHE_RECORD *RtCacheEntry) {
  ASSERT(RtCacheEntry->RefCnt > 0);
  if (--RtCacheEntry->RefCnt == 0) {
    FreePool(RtCacheEntry);
  }
}

[[nodiscard]] EFI_STATUS Ip4AddRoute(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask,
                                     IP4_ADDR Gateway) {
  INTN Len = NetMaskToPrefixLength(Netmask);
  if (Len >= IP4_MASK_NUM) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &RtTable->RouteArea[Len];
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *RtEntry = (IP4_ROUTE_RECORD *)Entry;
    if (IP4_NET_EQUAL(RtEntry->Dest, Dest, Netmask) && RtEntry->NextHop == Gateway) {
      return EFI_ACCESS_DENIED;
    }
  }
  IP4_ROUTE_RECORD *RtEntry = CreateRouteEntry(Dest, Netmask, Gateway);
  if (RtEntry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Inserted at the head, so among equal routes with different gateways FindRouteEntry returns the
  // newest.
  InsertNodeAtHead(Head, &RtEntry->Link);
  RtTable->TotalNum++;
  // A cached pair may now have a more specific route.
  PurgeRouteCache(RtTable, nullptr, TRUE);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Ip4DelRoute(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask,
                                     IP4_ADDR Gateway) {
  INTN Len = NetMaskToPrefixLength(Netmask);
  if (Len >= IP4_MASK_NUM) {
    return EFI_NOT_FOUND;
  }
  LIST_LINK *Head = &RtTable->RouteArea[Len];
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *RtEntry = (IP4_ROUTE_RECORD *)Entry;
    if (IP4_NET_EQUAL(RtEntry->Dest, Dest, Netmask) && RtEntry->NextHop == Gateway) {
      // Done while the route is still allocated, because cache entries refer to it by a bare
      // pointer. Entries made from other routes stay.
      PurgeRouteCache(RtTable, RtEntry, FALSE);
      RemoveListNode(Entry);
      Ip4FreeRouteEntry(RtEntry);
      RtTable->TotalNum--;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

IP4_ROUTE_CACHE_RECORD *Ip4FindRouteCache(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Src) {
  LIST_LINK *Head = &RtTable->Cache[CacheBucket(Dest, Src)];
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *RtCacheEntry = (IP4_ROUTE_CACHE_RECORD *)Entry;
    if (RtCacheEntry->Dest == Dest && RtCacheEntry->Src == Src) {
      // The caller's reference, to be given back with Ip4FreeRouteCacheEntry.
      RtCacheEntry->RefCnt++;
      return RtCacheEntry;
    }
  }
  return nullptr;
}

// Resolves from the cache first, then from the routes, and caches the result. The caller owns a
// reference on the returned entry; null means either no usable route or no memory.
IP4_ROUTE_CACHE_RECORD *Ip4Route(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Src,
                                 IP4_ADDR SubnetMask, BOOLEAN AllowHostFallback) {
  ASSERT(RtTable != nullptr);
  LIST_LINK *Head = &RtTable->Cache[CacheBucket(Dest, Src)];
  IP4_ROUTE_CACHE_RECORD *RtCacheEntry = Ip4FindRouteCache(RtTable, Dest, Src);
  if (RtCacheEntry != nullptr) {
    // A hit moves to the front, so the back of the bucket holds the entries unused for longest,
    // which are the ones trimmed below.
    RemoveListNode(&RtCacheEntry->Link);
    InsertNodeAtHead(Head, &RtCacheEntry->Link);
    return RtCacheEntry;
  }

  IP4_ROUTE_RECORD *RtEntry = FindRouteEntry(RtTable, Dest);
  IP4_ADDR NextHop;
  if (RtEntry != nullptr) {
    // Under a host mask every destination is first tried directly; the link falls back to the
    // route's gateway when that fails.
    NextHop = (SubnetMask != IP4_ALLONE_ADDRESS && (RtEntry->Flag & IP4_DIRECT_ROUTE) == 0)
                  ? RtEntry->NextHop
                  : Dest;
  } else if (SubnetMask == IP4_ALLONE_ADDRESS && AllowHostFallback) {
    // No route matched, so the entry gets a null Tag; a later Ip4AddRoute drops it along with the
    // rest of the cache.
    NextHop = Dest;
  } else {
    return nullptr;
  }

  RtCacheEntry = CreateRouteCacheEntry(Dest, Src, NextHop, RtEntry);
  if (RtCacheEntry == nullptr) {
    return nullptr;
  }
  InsertNodeAtHead(Head, &RtCacheEntry->Link);
  // Taken before the trimming below, so the count is 2: one for the list, one for the caller.
  RtCacheEntry->RefCnt++;

  UINTN Count = 0;
  for (LIST_LINK *Entry = Head->ForwardLink, *Next = Entry->ForwardLink; Entry != Head;
       Entry = Next, Next = Entry->ForwardLink) {
    // The new entry is at the head and counts as 1, so it is not trimmed itself. Entries from the
    // 64th on are unlinked, and freed unless someone still holds them.
    if (++Count < IP4_ROUTE_CACHE_MAX) {
      continue;
    }
    RemoveListNode(Entry);
    Ip4FreeRouteCacheEntry((IP4_ROUTE_CACHE_RECORD *)Entry);
  }
  return RtCacheEntry;
}

UINT32 Ip4RouteCount(const IP4_ROUTING_TABLE *RtTable) { return RtTable->TotalNum; }

// Routes needs room for all entries written, as no size is passed. With Chained that is the sum of
// Ip4RouteCount over the chain, not the first table's count alone.
UINT32 Ip4ListRoutes(const IP4_ROUTING_TABLE *RtTable, BOOLEAN Chained,
                     EFI_IP4_ROUTE_TABLE *Routes) {
  UINT32 Count = 0;
  auto Put = [&](IP4_ADDR Value, EFI_IPv4_ADDRESS *To) {
    IP4_ADDR Net = HTONL(Value);
    // Copied as bytes, so the target needs no alignment for a 32-bit store.
    __builtin_memcpy(To, &Net, sizeof(Net));
  };
  for (INTN Len = IP4_MASK_MAX; Len >= 0; Len--) {
    for (const IP4_ROUTING_TABLE *Table = RtTable; Table != nullptr;
         Table = Chained ? Table->Next : nullptr) {
      const LIST_LINK *Head = &Table->RouteArea[Len];
      for (const LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
        const auto *RtEntry = (const IP4_ROUTE_RECORD *)Entry;
        Put(RtEntry->Dest & RtEntry->Netmask, &Routes[Count].SubnetAddress);
        Put(RtEntry->Netmask, &Routes[Count].SubnetMask);
        Put(RtEntry->NextHop, &Routes[Count].GatewayAddress);
        Count++;
      }
    }
  }
  return Count;
}
