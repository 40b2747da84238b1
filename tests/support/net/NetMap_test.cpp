// The item map's recycling, its walk, the list helpers and the address tests.
#include "support/net/NetMap.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/net/NetAddress.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::ImagePlatform;

// Exercises the item map, the list helpers and the address predicates. The map tests watch the
// pool through ImagePlatform: the recorded requests show when items are allocated, a countdown
// makes allocations fail, and the live pool shows whether a release gave everything back. The walk
// test passes its state through the callback's argument, and the misuse test reads the assertion
// records left behind. The list and address tests need no platform.
size_t ItemAllocations(const ImagePlatform &Firmware) {
  size_t Count = 0;
  for (const auto &Request : Firmware.PoolRequests) {
    // Requests are told apart by size alone; the comparison adds 1 for an item and 0 for anything
    // else.
    Count += Request.second == sizeof(NET_ITEM_MAP_ITEM);
  }
  return Count;
}

TEST(NetMap, ItemsComeInBatchesOf64AndAreRecycled) {
  ImagePlatform Firmware;
  NET_ITEM_MAP Map;
  NetMapInitialize(&Map);
  EXPECT_TRUE(NetMapHasNoItems(&Map));
  // 64 keys use up the first batch, one more forces the second, and the last one reuses a deleted
  // item. The ints are all zero, so only their addresses tell the keys apart.
  std::vector<int> Keys(66);
  ASSERT_EQ(NetMapAppend(&Map, &Keys[0], nullptr), EFI_SUCCESS);
  // The first append makes 64 separate requests, takes one item and leaves 63 for the appends that
  // follow.
  EXPECT_EQ(ItemAllocations(Firmware), 64u);
  for (int Index = 1; Index < 64; Index++) {
    ASSERT_EQ(NetMapAppend(&Map, &Keys[Index], &Keys[Index]), EFI_SUCCESS);
  }
  EXPECT_EQ(ItemAllocations(Firmware), 64u);
  ASSERT_EQ(NetMapAppend(&Map, &Keys[64], nullptr), EFI_SUCCESS);
  EXPECT_EQ(ItemAllocations(Firmware), 128u);
  EXPECT_EQ(Map.Count, 65u);

  NET_ITEM_MAP_ITEM *Item = NetMapLookupKey(&Map, &Keys[10]);
  ASSERT_NE(Item, nullptr);
  VOID *Value = nullptr;
  EXPECT_EQ(NetMapDeleteItem(&Map, Item, &Value), &Keys[10]);
  EXPECT_EQ(Value, &Keys[10]);
  EXPECT_EQ(NetMapLookupKey(&Map, &Keys[10]), nullptr);
  // The deleted item is at the head of the recycle list: the next append takes it.
  ASSERT_EQ(NetMapAppend(&Map, &Keys[65], nullptr), EFI_SUCCESS);
  // The same item address under a new key shows that the deleted item was reused and not allocated
  // again.
  EXPECT_EQ(NetMapLookupKey(&Map, &Keys[65]), Item);
  EXPECT_EQ(NetMapRemoveFirst(&Map, &Value), &Keys[0]);
  // 65 items, less the deleted one, plus the one appended, less the first one removed.
  EXPECT_EQ(Map.Count, 64u);
  NetMapRelease(&Map);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(NetMap, AppendFailsOnlyWhenNoItemCanBeHad) {
  ImagePlatform Firmware;
  NET_ITEM_MAP Map;
  NetMapInitialize(&Map);
  int Key = 0;
  Firmware.PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(NetMapAppend(&Map, &Key, nullptr), EFI_OUT_OF_RESOURCES);
  // Two requests succeed and the third fails, so the batch is cut short at two items. The first
  // append still succeeds, the second takes the spare item, and the third finds neither a spare
  // nor memory. The repeated key is accepted each time.
  Firmware.PoolAllocationsBeforeFailure = 2;
  EXPECT_EQ(NetMapAppend(&Map, &Key, nullptr), EFI_SUCCESS);
  EXPECT_EQ(NetMapAppend(&Map, &Key, nullptr), EFI_SUCCESS);
  EXPECT_EQ(NetMapAppend(&Map, &Key, nullptr), EFI_OUT_OF_RESOURCES);
  NetMapRelease(&Map);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

struct Walk {
  std::vector<VOID *> Seen;
  // Null stops at no item here, because the tests append no null key.
  VOID *StopAt = nullptr;
};

[[nodiscard]] EFI_STATUS EFIAPI DeleteEach(NET_ITEM_MAP *Map, NET_ITEM_MAP_ITEM *Item, VOID *Arg) {
  auto *State = (Walk *)Arg;
  // The key is recorded before the stop check, so the item that ends the walk appears in Seen
  // although it stays in the map.
  State->Seen.push_back(Item->Key);
  if (Item->Key == State->StopAt) {
    return EFI_ABORTED;
  }
  NetMapDeleteItem(Map, Item);
  return EFI_SUCCESS;
}

TEST(NetMap, WalkSurvivesDeletingTheCurrentItemAndStopsAtAnError) {
  ImagePlatform Firmware;
  NET_ITEM_MAP Map;
  NetMapInitialize(&Map);
  int Keys[5];
  for (int &Key : Keys) {
    ASSERT_EQ(NetMapAppend(&Map, &Key, nullptr), EFI_SUCCESS);
  }
  Walk State;
  State.StopAt = &Keys[3];
  EXPECT_EQ(NetMapForEach(&Map, DeleteEach, &State), EFI_ABORTED);
  EXPECT_EQ(State.Seen, (std::vector<VOID *>{&Keys[0], &Keys[1], &Keys[2], &Keys[3]}));
  // Keys 0 to 2 were deleted; key 3 stopped the walk and key 4 was not reached, so two items are
  // left.
  EXPECT_EQ(Map.Count, 2u);
  // Clears both the record and the stop, so the second walk runs to the end.
  State = {};
  EXPECT_EQ(NetMapForEach(&Map, DeleteEach, &State), EFI_SUCCESS);
  EXPECT_EQ(State.Seen, (std::vector<VOID *>{&Keys[3], &Keys[4]}));
  EXPECT_TRUE(NetMapHasNoItems(&Map));
  EXPECT_EQ(NetMapForEach(&Map, DeleteEach, &State), EFI_SUCCESS);
  NetMapRelease(&Map);
}

// The assertion texts are the interface's own words, spaces and all.
TEST(NetMap, AssertionsSayTheirTextsAsWritten) {
  struct Case {
    const char *Name;
    void (*Misuse)(NET_ITEM_MAP *Map, NET_ITEM_MAP *Other);
    const char *Text;
  };
  const Case kCases[] = {
      {"lookup without a key",
       [](NET_ITEM_MAP *Map, NET_ITEM_MAP *) { (VOID) NetMapLookupKey(Map, nullptr); },
       "Map != ((void *) 0) && Key != ((void *) 0)"},
      {"delete another map's item",
       [](NET_ITEM_MAP *Map, NET_ITEM_MAP *Other) {
         // Each map holds one item whose key is the map's own address, so this finds the only item
         // of Other.
         NET_ITEM_MAP_ITEM *Stranger = NetMapLookupKey(Other, Other);
         (VOID) NetMapDeleteItem(Map, Stranger, nullptr);
         // Back where it belongs, so that both maps release what they hold.
         RemoveListNode(&Stranger->Link);
         InsertNodeAtTail(&Other->Used, &Stranger->Link);
         // The deletion went ahead after its assertion and lowered the count of a map that never
         // held the item; this puts the count back.
         Map->Count++;
       },
       "NetItemInMap (Map, Item)"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    ImagePlatform Firmware;
    NET_ITEM_MAP Map;
    NET_ITEM_MAP Other;
    NetMapInitialize(&Map);
    NetMapInitialize(&Other);
    ASSERT_EQ(NetMapAppend(&Map, &Map, nullptr), EFI_SUCCESS);
    ASSERT_EQ(NetMapAppend(&Other, &Other, nullptr), EFI_SUCCESS);
    // Drops what the setup may have printed, so that the first record belongs to the misuse.
    kest::vm::TheMachine().Debug.ClearOutput();
    C.Misuse(&Map, &Other);
    std::vector<kest::test::AssertRecord> Records = kest::test::AssertRecords();
    ASSERT_FALSE(Records.empty());
    EXPECT_EQ(Records[0].Text, C.Text);
    NetMapRelease(&Map);
    NetMapRelease(&Other);
  }
}

TEST(NetList, InsertBeforeAndTakeFirst) {
  LIST_LINK Head;
  LIST_LINK A;
  LIST_LINK B;
  InitListHead(&Head);
  EXPECT_EQ(NetListTakeFirst(&Head), nullptr);
  InsertNodeAtTail(&Head, &B);
  // B is already in the list, so A lands between the head and B and becomes the first entry.
  NetListInsertBeforeEntry(&B, &A);
  EXPECT_EQ(Head.ForwardLink, &A);
  EXPECT_EQ(A.ForwardLink, &B);
  EXPECT_EQ(NetListTakeFirst(&Head), &A);
  // A taken node has both links cleared and no longer points into the list.
  EXPECT_EQ(A.ForwardLink, nullptr);
  EXPECT_EQ(A.BackLink, nullptr);
  EXPECT_EQ(Head.ForwardLink, &B);
}

// Builds the address in host order with the first part on top: Ip(10, 0, 0, 1) is 0x0A000001.
constexpr IP4_ADDR Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  return ((IP4_ADDR)A << 24) | ((IP4_ADDR)B << 16) | ((IP4_ADDR)C << 8) | D;
}

TEST(NetAddress, PrefixLengthsAndClasses) {
  EXPECT_EQ(NetMaskToPrefixLength(0xFFFFFF00), 24);
  EXPECT_EQ(NetMaskToPrefixLength(0), 0);
  EXPECT_EQ(NetMaskToPrefixLength(0xFFFFFFFF), 32);
  // 33, one more than the longest prefix, is the answer for a mask whose ones are not a single run
  // from the top bit. The next mask is one run, but it starts too low.
  EXPECT_EQ(NetMaskToPrefixLength(Ip(255, 0, 255, 0)), 33);
  EXPECT_EQ(NetMaskToPrefixLength(0x00FFFFFF), 33);
  for (INTN Length = 0; Length <= 32; Length++) {
    // The table is indexed by prefix length, from 0 to 32, so each entry must map back to its own
    // index.
    EXPECT_EQ(NetMaskToPrefixLength(gIp4AllMasks[Length]), Length);
  }
  EXPECT_EQ(NetIp4AddressClass(Ip(10, 0, 0, 1)), IP4_ADDR_CLASSA);
  EXPECT_EQ(NetIp4AddressClass(Ip(172, 16, 0, 1)), IP4_ADDR_CLASSB);
  EXPECT_EQ(NetIp4AddressClass(Ip(192, 168, 0, 1)), IP4_ADDR_CLASSC);
  EXPECT_EQ(NetIp4AddressClass(Ip(224, 0, 0, 1)), IP4_ADDR_CLASSD);
  EXPECT_EQ(NetIp4AddressClass(Ip(240, 0, 0, 1)), IP4_ADDR_CLASSE);
}

TEST(NetAddress, UnicastNeedsAHostPartAContiguousMaskAndClassAToC) {
  struct Case {
    IP4_ADDR Address;
    IP4_ADDR Mask;
    bool Unicast;
  };
  // With a 24-bit mask, host part 0 is the network and 255 the broadcast address, so neither is a
  // host. Masks of 31 and 32 bits leave no room for those two, so there the same addresses are
  // accepted. In the last row the host part is 77 & 3 = 1, neither all zeros nor all ones.
  const Case Cases[] = {
      {Ip(10, 0, 0, 1), gIp4AllMasks[24], true},
      {Ip(10, 0, 0, 255), gIp4AllMasks[24], false},
      {Ip(10, 0, 0, 0), gIp4AllMasks[24], false},
      {Ip(10, 0, 0, 255), gIp4AllMasks[31], true},
      {Ip(10, 0, 0, 0), gIp4AllMasks[32], true},
      {0, gIp4AllMasks[8], false},
      {0xFFFFFFFF, gIp4AllMasks[32], false},
      // A mask with a gap gives no subnet a host can be on.
      {Ip(10, 1, 0, 1), Ip(255, 0, 255, 0), false},
      // Multicast and reserved addresses are never a host's.
      {Ip(224, 0, 0, 5), gIp4AllMasks[24], false},
      {Ip(239, 1, 2, 3), gIp4AllMasks[32], false},
      {Ip(240, 0, 0, 1), gIp4AllMasks[8], false},
      {Ip(192, 168, 1, 77), gIp4AllMasks[30], true},
  };
  for (const Case &Row : Cases) {
    EXPECT_EQ(NetIp4IsUnicastAddress(Row.Address, Row.Mask), Row.Unicast)
        << std::hex << Row.Address << "/" << Row.Mask;
  }
}

TEST(NetAddress, Ip6UnspecifiedAndLinkLocal) {
  EFI_IPv6_ADDRESS Zero = {};
  EFI_IPv6_ADDRESS LinkLocal = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0xFF, 0xFE, 0, 0, 1}};
  // The first ten bits match the link-local prefix, but the fourth byte is not zero, and the
  // helper has to refuse that too.
  EFI_IPv6_ADDRESS NotLinkLocal = {{0xFE, 0x80, 0, 1}};
  EFI_IPv6_ADDRESS Global = {{0x20, 0x01, 0x0D, 0xB8}};
  EXPECT_TRUE(NetIp6IsUnspecified(&Zero));
  EXPECT_FALSE(NetIp6IsUnspecified(&LinkLocal));
  EXPECT_TRUE(NetIp6IsLinkLocal(&LinkLocal));
  EXPECT_FALSE(NetIp6IsLinkLocal(&NotLinkLocal));
  EXPECT_FALSE(NetIp6IsLinkLocal(&Global));
  // The expected values are those of a little-endian host, where the conversion swaps bytes.
  EXPECT_EQ(NTOHL(0x11223344), 0x44332211u);
  EXPECT_EQ(HTONS(0x1234), 0x3412);
}

}  // namespace
