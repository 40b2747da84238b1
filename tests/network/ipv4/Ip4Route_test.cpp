// Routing tables: longest prefix first, the child's table before the default one at each
// length, host-mask next hops, deletions that drop their cache entries, and additions that
// empty the cache so that a new, more specific route is seen at once.
#include "network/ipv4/Ip4Route.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/support/uefi/ImagePlatform.h"

namespace kest::test {
namespace {

IP4_ADDR A(const char *Text) {
  in_addr Address{};
  EXPECT_EQ(inet_pton(AF_INET, Text, &Address), 1) << Text;
  return ntohl(Address.s_addr);
}

struct Route {
  const char *Dest;
  const char *Mask;
  const char *Gateway;
};
struct LookupCase {
  const char *Name;
  std::vector<Route> Routes;
  const char *Dest;
  const char *InterfaceMask;
  BOOLEAN Fallback;
  const char *NextHop;  // nullptr: no route
};

const LookupCase kLookups[] = {
    {"a /32 beats a /24 beats the default",
     {{"0.0.0.0", "0.0.0.0", "10.0.0.1"},
      {"10.1.2.0", "255.255.255.0", "10.0.0.2"},
      {"10.1.2.3", "255.255.255.255", "10.0.0.3"}},
     "10.1.2.3",
     "255.255.255.0",
     FALSE,
     "10.0.0.3"},
    {"the /24",
     {{"0.0.0.0", "0.0.0.0", "10.0.0.1"}, {"10.1.2.0", "255.255.255.0", "10.0.0.2"}},
     "10.1.2.4",
     "255.255.255.0",
     FALSE,
     "10.0.0.2"},
    {"the default",
     {{"0.0.0.0", "0.0.0.0", "10.0.0.1"}, {"10.1.2.0", "255.255.255.0", "10.0.0.2"}},
     "172.16.0.1",
     "255.255.255.0",
     FALSE,
     "10.0.0.1"},
    {"a direct route goes to the destination",
     {{"10.0.0.0", "255.255.255.0", "0.0.0.0"}},
     "10.0.0.77",
     "255.255.255.0",
     FALSE,
     "10.0.0.77"},
    {"the same network twice: the one added last",
     {{"0.0.0.0", "0.0.0.0", "10.0.0.1"}, {"0.0.0.0", "0.0.0.0", "10.0.0.9"}},
     "8.8.8.8",
     "255.255.255.0",
     FALSE,
     "10.0.0.9"},
    {"under a host mask the destination is tried first",
     {{"0.0.0.0", "0.0.0.0", "10.0.0.1"}},
     "8.8.8.8",
     "255.255.255.255",
     FALSE,
     "8.8.8.8"},
    {"no route",
     {{"10.0.0.0", "255.255.255.0", "0.0.0.0"}},
     "8.8.8.8",
     "255.255.255.0",
     TRUE,
     nullptr},
    {"no route under a host mask, with the fallback",
     {},
     "8.8.8.8",
     "255.255.255.255",
     TRUE,
     "8.8.8.8"},
    {"no route under a host mask, without it", {}, "8.8.8.8", "255.255.255.255", FALSE, nullptr},
};

TEST(Ip4Route, LookupsTakeTheLongestPrefix) {
  ImagePlatform Platform;
  for (const LookupCase &Case : kLookups) {
    SCOPED_TRACE(Case.Name);
    // Each case starts from a new table, so neither its routes nor its cached lookups reach the
    // next case.
    IP4_ROUTING_TABLE *Table = Ip4CreateRouteTable();
    for (const Route &R : Case.Routes) {
      ASSERT_EQ(Ip4AddRoute(Table, A(R.Dest), A(R.Mask), A(R.Gateway)), EFI_SUCCESS);
    }
    IP4_ROUTE_CACHE_RECORD *Entry =
        Ip4Route(Table, A(Case.Dest), A("10.0.0.5"), A(Case.InterfaceMask), Case.Fallback);
    if (Case.NextHop == nullptr) {
      EXPECT_EQ(Entry, nullptr);
    } else {
      ASSERT_NE(Entry, nullptr);
      EXPECT_EQ(Entry->NextHop, A(Case.NextHop));
      // A lookup hands its caller a reference to the cache entry, which has to be released before
      // the table is freed. One left behind would show up in the LivePool check after the loop.
      Ip4FreeRouteCacheEntry(Entry);
    }
    Ip4FreeRouteTable(Table);
  }
  EXPECT_TRUE(Platform.LivePool.empty());
}

TEST(Ip4Route, AddDeleteAndTheCache) {
  ImagePlatform Platform;
  IP4_ROUTING_TABLE *Table = Ip4CreateRouteTable();
  ASSERT_EQ(Ip4AddRoute(Table, A("0.0.0.0"), 0, A("10.0.0.1")), EFI_SUCCESS);
  EXPECT_EQ(Ip4AddRoute(Table, A("0.0.0.0"), 0, A("10.0.0.1")), EFI_ACCESS_DENIED);
  EXPECT_EQ(Ip4AddRoute(Table, A("10.1.0.0"), A("255.0.255.0"), 0), EFI_INVALID_PARAMETER);

  IP4_ROUTE_CACHE_RECORD *Entry =
      Ip4Route(Table, A("10.9.1.1"), A("10.0.0.5"), A("255.255.255.0"), FALSE);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->NextHop, A("10.0.0.1"));
  Ip4FreeRouteCacheEntry(Entry);

  // A more specific route is seen by the pair cached before it came.
  ASSERT_EQ(Ip4AddRoute(Table, A("10.9.0.0"), A("255.255.0.0"), A("10.0.0.3")), EFI_SUCCESS);
  Entry = Ip4Route(Table, A("10.9.1.1"), A("10.0.0.5"), A("255.255.255.0"), FALSE);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->NextHop, A("10.0.0.3"));
  Ip4FreeRouteCacheEntry(Entry);

  // Deleting it takes its cache entry along: the next lookup finds the default again.
  EXPECT_EQ(Ip4DelRoute(Table, A("10.9.0.0"), A("255.255.0.0"), A("10.0.0.4")), EFI_NOT_FOUND);
  ASSERT_EQ(Ip4DelRoute(Table, A("10.9.0.0"), A("255.255.0.0"), A("10.0.0.3")), EFI_SUCCESS);
  Entry = Ip4Route(Table, A("10.9.1.1"), A("10.0.0.5"), A("255.255.255.0"), FALSE);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->NextHop, A("10.0.0.1"));
  Ip4FreeRouteCacheEntry(Entry);
  // Only the default route is left; the two refused additions must not have been counted.
  EXPECT_EQ(Ip4RouteCount(Table), 1u);
  Ip4FreeRouteTable(Table);
  EXPECT_TRUE(Platform.LivePool.empty());
}

TEST(Ip4Route, TheChildsTableComesFirstAtEachLength) {
  ImagePlatform Platform;
  IP4_ROUTING_TABLE *Default = Ip4CreateRouteTable();
  IP4_ROUTING_TABLE *Child = Ip4CreateRouteTable();
  // Next chains the default table behind the child's, so a lookup that starts at Child sees the
  // routes of both.
  Child->Next = Default;
  ASSERT_EQ(Ip4AddRoute(Default, A("10.9.0.0"), A("255.255.0.0"), A("10.0.0.1")), EFI_SUCCESS);
  ASSERT_EQ(Ip4AddRoute(Default, A("10.9.1.0"), A("255.255.255.0"), A("10.0.0.7")), EFI_SUCCESS);
  ASSERT_EQ(Ip4AddRoute(Child, A("10.9.0.0"), A("255.255.0.0"), A("10.0.0.2")), EFI_SUCCESS);
  IP4_ROUTE_CACHE_RECORD *Entry = Ip4Route(Child, A("10.9.2.1"), 0, A("255.255.255.0"), FALSE);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->NextHop, A("10.0.0.2"));
  Ip4FreeRouteCacheEntry(Entry);
  // A longer prefix of the chained table still wins over the child's shorter one.
  Entry = Ip4Route(Child, A("10.9.1.1"), 0, A("255.255.255.0"), FALSE);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->NextHop, A("10.0.0.7"));
  Ip4FreeRouteCacheEntry(Entry);

  EFI_IP4_ROUTE_TABLE Listed[3];
  ASSERT_EQ(Ip4ListRoutes(Child, TRUE, Listed), 3u);
  // Listed entries are in network order, unlike the arguments of the other calls, so they are
  // turned round before comparing. The order is the default table's /24, then the child's /16,
  // then the default's /16.
  EXPECT_EQ(ntohl(*(UINT32 *)&Listed[0].SubnetMask), A("255.255.255.0"));
  EXPECT_EQ(ntohl(*(UINT32 *)&Listed[1].GatewayAddress), A("10.0.0.2"));
  EXPECT_EQ(ntohl(*(UINT32 *)&Listed[2].GatewayAddress), A("10.0.0.1"));
  // Freeing the child's table doesn't take the chained one along, so each gets its own call.
  Ip4FreeRouteTable(Child);
  Ip4FreeRouteTable(Default);
  EXPECT_TRUE(Platform.LivePool.empty());
}

TEST(Ip4Route, ABucketKeepsItsSixtyThreeLatestPairs) {
  ImagePlatform Platform;
  IP4_ROUTING_TABLE *Table = Ip4CreateRouteTable();
  ASSERT_EQ(Ip4AddRoute(Table, 0, 0, A("10.0.0.1")), EFI_SUCCESS);
  // Destinations 31 apart share a bucket with source 0.
  for (UINT32 Index = 0; Index < 64; Index++) {
    IP4_ROUTE_CACHE_RECORD *Entry = Ip4Route(Table, A("20.0.0.0") + Index * 31, 0, 0, FALSE);
    ASSERT_NE(Entry, nullptr);
    Ip4FreeRouteCacheEntry(Entry);
  }
  // This searches the cache alone and adds nothing, so it returns null although the default route
  // would match. The first pair must be gone and the second still held, which pins the limit at
  // exactly 63.
  IP4_ROUTE_CACHE_RECORD *Oldest = Ip4FindRouteCache(Table, A("20.0.0.0"), 0);
  EXPECT_EQ(Oldest, nullptr);
  IP4_ROUTE_CACHE_RECORD *Second = Ip4FindRouteCache(Table, A("20.0.0.0") + 31, 0);
  ASSERT_NE(Second, nullptr);
  // A hit in the cache gives out a reference as well, which is released like that of a full
  // lookup.
  Ip4FreeRouteCacheEntry(Second);
  Ip4FreeRouteTable(Table);
  EXPECT_TRUE(Platform.LivePool.empty());
}

}  // namespace
}  // namespace kest::test
