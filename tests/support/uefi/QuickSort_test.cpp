// The quick sort against std::sort on sorted, reversed, equal and shuffled inputs of several
// element sizes, the left growth of pool strings, and the collation comparator.
#include "support/uefi/QuickSort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "host/text/UnicodeCollation.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StringPrepend.h"
#include "support/uefi/UnicodeCollationLookup.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// An element of an odd size whose key is its first two bytes; the rest tells equal keys apart.
struct Element {
  UINT8 Key[2];
  UINT8 Tag[3];
};
// Without padding, comparing whole elements with memcmp is meaningful, and an odd size makes the
// sort honour the element size it is given.
static_assert(sizeof(Element) == 5);

// The high byte comes first: bytes 0x07 and 0xCF give 1999.
unsigned KeyOf(const Element &E) { return unsigned(E.Key[0]) << 8 | E.Key[1]; }

unsigned gCompares = 0;

// Keys are at most 0xFFFF, so the difference fits an INTN. The casts come before the subtraction
// because unsigned keys would wrap: 3 against 9 has to give -6.
INTN EFIAPI CompareElements(const VOID *First, const VOID *Second) {
  gCompares++;
  return INTN(KeyOf(*(const Element *)First)) - INTN(KeyOf(*(const Element *)Second));
}

// This compares instead of subtracting, because a 64-bit difference may not fit the signed result:
// UINT64(-1) minus 0 would read as -1 and put the largest value first. The copies avoid any demand
// on alignment.
INTN EFIAPI CompareWords(const VOID *First, const VOID *Second) {
  UINT64 A, B;
  std::memcpy(&A, First, sizeof(A));
  std::memcpy(&B, Second, sizeof(B));
  return A < B ? -1 : A > B ? 1 : 0;
}

// The tag stores the element's starting index, low byte first, so index 300 becomes 0x2C, 0x01,
// 0xA5. Tags are unique for up to 65536 elements.
std::vector<Element> Elements(const std::vector<unsigned> &Keys) {
  std::vector<Element> Result;
  for (size_t Index = 0; Index < Keys.size(); Index++) {
    Result.push_back(
        {{UINT8(Keys[Index] >> 8), UINT8(Keys[Index])}, {UINT8(Index), UINT8(Index >> 8), 0xA5}});
  }
  return Result;
}

class SortTest : public testing::Test {
 protected:
  // Every test must free its pool buffers, and one that provokes asserts must clear the debug
  // output before it ends, or this check fails.
  void TearDown() override {
    EXPECT_TRUE(Firmware.LivePool.empty());
    EXPECT_THAT(AssertTexts(), ElementsAre());
  }
  ImagePlatform Firmware;
};

TEST_F(SortTest, OrdersAsStdSortDoesAndKeepsEveryElement) {
  std::vector<unsigned> Ascending(2000);
  std::iota(Ascending.begin(), Ascending.end(), 0u);
  std::vector<unsigned> Descending(Ascending.rbegin(), Ascending.rend());
  std::vector<unsigned> Shuffled = Ascending;
  // The fixed seed gives the same order on every run, so a failure can be repeated.
  std::shuffle(Shuffled.begin(), Shuffled.end(), std::mt19937(5));
  std::vector<unsigned> FewKeys(2000);
  for (size_t Index = 0; Index < FewKeys.size(); Index++) {
    // Seven distinct keys over 2000 elements leave about 286 equal elements per key.
    FewKeys[Index] = unsigned(Shuffled[Index] % 7);
  }
  struct Case {
    const char *Name;
    std::vector<unsigned> Keys;
  };
  const Case kCases[] = {
      {"sorted", Ascending},  {"reversed", Descending}, {"equal", std::vector<unsigned>(2000, 42)},
      {"shuffled", Shuffled}, {"few keys", FewKeys},    {"two", {9, 3}},
      {"three", {2, 2, 1}}};
  for (const auto &Row : kCases) {
    std::vector<Element> Sorted = Elements(Row.Keys);
    std::vector<Element> Reference = Sorted;
    QuickSortArray(Sorted.data(), Sorted.size(), sizeof(Element), CompareElements);
    std::sort(Reference.begin(), Reference.end(),
              [](const Element &A, const Element &B) { return KeyOf(A) < KeyOf(B); });
    // Only keys are compared here, because neither sort promises an order among equal keys.
    std::vector<unsigned> Keys, ReferenceKeys;
    for (size_t Index = 0; Index < Sorted.size(); Index++) {
      Keys.push_back(KeyOf(Sorted[Index]));
      ReferenceKeys.push_back(KeyOf(Reference[Index]));
    }
    EXPECT_EQ(Keys, ReferenceKeys) << Row.Name;
    // The same elements, each once: only their order changed.
    auto ByTag = [](const Element &A, const Element &B) {
      return std::memcmp(A.Tag, B.Tag, 3) < 0;
    };
    // Sorting both by their unique tags removes the freedom among equal keys, so any lost, doubled
    // or torn element shows up as a byte difference.
    std::sort(Sorted.begin(), Sorted.end(), ByTag);
    std::sort(Reference.begin(), Reference.end(), ByTag);
    EXPECT_EQ(std::memcmp(Sorted.data(), Reference.data(), Sorted.size() * sizeof(Element)), 0)
        << Row.Name;
  }
  std::vector<UINT64> Words = {UINT64(-1), 0, 1ull << 40, 7, 7, 1};
  QuickSortArray(Words.data(), Words.size(), sizeof(UINT64), CompareWords);
  EXPECT_THAT(Words, ElementsAre(0u, 1u, 7u, 7u, 1ull << 40, UINT64(-1)));
}

TEST_F(SortTest, NoneOrOneElementIsLeftAsItIs) {
  Element One = Elements({5})[0];
  Element Copy = One;
  // The counter is global and earlier sorts have raised it, so it starts again from zero here.
  gCompares = 0;
  QuickSortArray(&One, 1, sizeof(One), CompareElements);
  QuickSortArray(&One, 0, sizeof(One), CompareElements);
  EXPECT_EQ(std::memcmp(&One, &Copy, sizeof(One)), 0);
  EXPECT_EQ(gCompares, 0u);
}

TEST_F(SortTest, NullBuffersAreAsserted) {
  Element Scratch;
  QuickSortArray(nullptr, 3, sizeof(Element), CompareElements);
  QuickSortRange(nullptr, 3, sizeof(Element), CompareElements, &Scratch);
  std::vector<Element> Some = Elements({3, 1});
  // The array is valid but the scratch element is null, so the sort must stop before moving
  // anything: 3 stays in front of 1.
  QuickSortRange(Some.data(), Some.size(), sizeof(Element), CompareElements, nullptr);
  EXPECT_EQ(KeyOf(Some[0]), 3u);
  // QuickSortArray takes its scratch element from the pool. With the first allocation failing, it
  // asserts on that buffer and leaves the array unsorted.
  Firmware.PoolAllocationsBeforeFailure = 0;
  QuickSortArray(Some.data(), Some.size(), sizeof(Element), CompareElements);
  EXPECT_EQ(KeyOf(Some[0]), 3u);
  EXPECT_THAT(AssertTexts(),
              ElementsAre("BufferToSort != ((void *) 0)", "BufferToSort != ((void *) 0)",
                          "Buffer != ((void *) 0)", "Buffer != ((void *) 0)"));
  kest::vm::TheMachine().Debug.ClearOutput();
}

TEST_F(SortTest, StringsCompareThroughTheCollationWithoutCase) {
  // Static storage keeps the protocol valid after this test and its platform are gone.
  static kest::text::UnicodeCollation Collation;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, gEfiUnicodeCollation2ProtocolGuid, Collation.Protocol()),
            EFI_SUCCESS);
  std::vector<const CHAR16 *> Names = {u"Zeta", u"alpha", u"BETA", u"Alpha", u"beta2"};
  // The elements are pointers, so the comparator receives the addresses of two string pointers,
  // not the strings themselves.
  QuickSortArray(Names.data(), Names.size(), sizeof(Names[0]), CompareStringsNoCase);
  std::vector<std::u16string> Texts(Names.begin(), Names.end());
  // These two are equal when case is ignored, so either may come first.
  EXPECT_THAT(std::vector<std::u16string>(Texts.begin(), Texts.begin() + 2),
              testing::UnorderedElementsAre(u"alpha", u"Alpha"));
  EXPECT_THAT(std::vector<std::u16string>(Texts.begin() + 2, Texts.end()),
              ElementsAre(u"BETA", u"beta2", u"Zeta"));
}

TEST_F(SortTest, PrependGrowsTheBufferInStepsOfTwiceThePrefix) {
  // abc in 8 bytes with the prefix xy: 8 + 2 x 6 = 20 bytes.
  auto *Destination = (CHAR16 *)AllocateZeroedPool(8);
  // Three characters and the terminator take 8 bytes, which fills the buffer exactly.
  std::memcpy(Destination, u"abc", 8);
  UINTN Size = 8;
  EXPECT_EQ(StrPrependGrow(&Destination, &Size, u"xy"), Destination);
  EXPECT_EQ(std::u16string(Destination), u"xyabc");
  EXPECT_EQ(Size, 20u);
  // Room enough: the size stays.
  EXPECT_EQ(StrPrependGrow(&Destination, &Size, u"w"), Destination);
  EXPECT_EQ(std::u16string(Destination), u"wxyabc");
  EXPECT_EQ(Size, 20u);
  FreePool(Destination);

  // A null buffer of size 0 counts as an empty string: root with its terminator is 10 bytes, and 0
  // + 2 x 10 gives 20.
  CHAR16 *Empty = nullptr;
  Size = 0;
  EXPECT_NE(StrPrependGrow(&Empty, &Size, u"root"), nullptr);
  EXPECT_EQ(std::u16string(Empty), u"root");
  EXPECT_EQ(Size, 20u);
  // No pool: nothing changes and the old buffer stays the caller's.
  CHAR16 *Before = Empty;
  Firmware.PoolAllocationsBeforeFailure = 0;
  // The prefix needs 20 bytes before the 10 already used, which exceeds the 20 available and
  // forces an allocation.
  EXPECT_EQ(StrPrependGrow(&Empty, &Size, u"0123456789"), nullptr);
  EXPECT_EQ(Empty, Before);
  EXPECT_EQ(Size, 20u);
  Firmware.PoolAllocationsBeforeFailure = -1;
  FreePool(Empty);
}

TEST_F(SortTest, APrependOntoABufferSmallerThanItsStringIsAsserted) {
  auto *Destination = (CHAR16 *)AllocateZeroedPool(8);
  std::memcpy(Destination, u"abc", 8);
  // The text occupies 8 bytes while the stated size is 6. The call refuses with null, and the
  // caller still owns the buffer and frees it below.
  UINTN Size = 6;
  EXPECT_EQ(StrPrependGrow(&Destination, &Size, u"x"), nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("DestinationStartSize <= *CurrentSize"));
  kest::vm::TheMachine().Debug.ClearOutput();
  FreePool(Destination);
}

}  // namespace
