// The routing tables of the IPv4 service and its children: routes grouped by prefix length, a
// chain to the service's default table, and a cache of resolved (destination, source) pairs.
#pragma once

#include "network/ipv4/Ip4Records.h"

IP4_ROUTING_TABLE *Ip4CreateRouteTable();
VOID Ip4FreeRouteTable(IP4_ROUTING_TABLE *RtTable);
// EFI_ACCESS_DENIED when the same network and next hop is there already. Adding a route empties
// the table's cache, so that pairs resolved before see the new route.
[[nodiscard]] EFI_STATUS Ip4AddRoute(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask,
                                     IP4_ADDR Gateway);
[[nodiscard]] EFI_STATUS Ip4DelRoute(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Netmask,
                                     IP4_ADDR Gateway);
// The cached entry of (Dest, Src) with a reference for the caller, or none.
IP4_ROUTE_CACHE_RECORD *Ip4FindRouteCache(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Src);
IP4_ROUTE_CACHE_RECORD *Ip4Route(IP4_ROUTING_TABLE *RtTable, IP4_ADDR Dest, IP4_ADDR Src,
                                 IP4_ADDR SubnetMask, BOOLEAN AllowHostFallback);
VOID Ip4FreeRouteEntry(IP4_ROUTE_RECORD *RtEntry);
VOID Ip4FreeRouteCacheEntry(IP4_ROUTE_CACHE_RECORD *RtCacheEntry);
// Routes of the table alone (not its Next).
UINT32 Ip4RouteCount(const IP4_ROUTING_TABLE *RtTable);
// Writes the routes of Table into Routes (by prefix length from 32 down), in network order, and
// returns the count written; with Chained, each length's routes of Table->Next follow its own.
UINT32 Ip4ListRoutes(const IP4_ROUTING_TABLE *RtTable, BOOLEAN Chained,
                     EFI_IP4_ROUTE_TABLE *Routes);
