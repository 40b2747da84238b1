// Pool and page memory over the boot services.
#include "support/uefi/MemoryAllocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "host/vm/Machine.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(MemoryAllocation, PoolIsBootServicesDataAndNullOnFailure) {
  ImagePlatform Firmware;
  VOID *Buffer = AllocatePool(24);
  ASSERT_NE(Buffer, nullptr);
  FreePool(Buffer);
  Buffer = AllocateTypedPool(EfiLoaderData, 8);
  FreePool(Buffer);
  // The fake logs type and size in call order, which shows that plain AllocatePool asks for boot
  // services data and that the typed form passes its own type on.
  EXPECT_THAT(Firmware.PoolRequests, ElementsAre(std::pair{EfiBootServicesData, UINTN{24}},
                                                 std::pair{EfiLoaderData, UINTN{8}}));
  // From here on the pool refuses requests. The zeroing and copying forms must then return null
  // without writing through the failed result.
  Firmware.PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(AllocatePool(24), nullptr);
  EXPECT_EQ(AllocateZeroedPool(24), nullptr);
  const char Text[] = "copy";
  EXPECT_EQ(AllocatePoolCopy(sizeof(Text), Text), nullptr);
  EXPECT_TRUE(Firmware.LivePool.empty());
  // Running out of memory is an ordinary result for the caller to handle, so none of the three
  // failures may raise an assertion.
  EXPECT_EQ(kest::vm::TheMachine().Cpu.Breakpoints(), 0u);
}

TEST(MemoryAllocation, ZeroedPoolIsClearedAndCopyHoldsTheBytes) {
  ImagePlatform Firmware;
  // The fake hands out malloc memory: dirty it so that the zero fill is seen.
  VOID *Dirty = AllocatePool(64);
  // This relies on malloc handing the block just freed to the next request of the same size, which
  // is likely but not guaranteed. With other memory the check could pass on bytes that happened to
  // be zero.
  std::memset(Dirty, 0xA5, 64);
  FreePool(Dirty);
  auto *Zeroed = (UINT8 *)AllocateZeroedPool(64);
  ASSERT_NE(Zeroed, nullptr);
  EXPECT_TRUE(std::all_of(Zeroed, Zeroed + 64, [](UINT8 Byte) { return Byte == 0; }));
  FreePool(Zeroed);

  const UINT8 Source[5] = {1, 2, 3, 4, 5};
  auto *Copy = (UINT8 *)AllocatePoolCopy(sizeof(Source), Source);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(std::memcmp(Copy, Source, sizeof(Source)), 0);
  FreePool(Copy);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST(MemoryAllocation, CopyOfNothingIsAssertedAndGivesNull) {
  ImagePlatform Firmware;
  // A null source gives two assertions, the null test and then the range test: the largest address
  // minus 0 plus 1 wraps to 0, and 4 is not at most 0.
  EXPECT_EQ(AllocatePoolCopy(4, nullptr), nullptr);
  auto *End = (const VOID *)(UINTN)0xFFFFFFFFFFFFFFF0ULL;
  // Only the assertions are looked at: the wrapping range is never read, the pool refuses.
  Firmware.PoolAllocationsBeforeFailure = 0;
  // From 0xFFFFFFFFFFFFFFF0 only 0x10 bytes remain before the address space ends, so 0x20 fails
  // the range test. The assertion does not end the call, which goes on to the pool.
  EXPECT_EQ(AllocatePoolCopy(0x20, End), nullptr);
  // NULL also fails the range test: the range from address 0 wraps to an empty one.
  const char *Range = "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)";
  EXPECT_THAT(AssertTexts(), ElementsAre("Buffer != ((void *) 0)", Range, Range));
  // The null source gave up before asking for memory; the one request on record is that of the
  // wrapping range.
  EXPECT_EQ(Firmware.PoolRequests.size(), 1u);
}

TEST(ResizePool, KeepsTheCommonBytesZeroesTheRestAndFreesTheOld) {
  struct Case {
    const char *Name;
    UINTN OldSize;
    UINTN NewSize;
  };
  // Growing from 4 to 8 must give 0x10 to 0x13 and then four zeros; shrinking from 8 to 3 must
  // give 0x10, 0x11 and 0x12.
  constexpr Case Cases[] = {{"grow", 4, 8}, {"shrink", 8, 3}, {"same", 6, 6}};
  for (const Case &Row : Cases) {
    ImagePlatform Firmware;
    auto *Old = (UINT8 *)AllocatePool(Row.OldSize);
    for (UINTN Index = 0; Index < Row.OldSize; Index++) {
      // The pattern starts at 0x10 so that no copied byte is zero and a lost byte can't pass for
      // zero fill.
      Old[Index] = (UINT8)(0x10 + Index);
    }
    auto *New = (UINT8 *)ResizePool(Row.OldSize, Row.NewSize, Old);
    ASSERT_NE(New, nullptr) << Row.Name;
    for (UINTN Index = 0; Index < Row.NewSize; Index++) {
      EXPECT_EQ(New[Index], Index < Row.OldSize ? 0x10 + Index : 0)
          << Row.Name << " byte " << Index;
    }
    // New being the only live buffer shows both that the old one was freed and that nothing else
    // was left behind.
    EXPECT_EQ(Firmware.LivePool, std::set<VOID *>{New}) << Row.Name;
    FreePool(New);
  }
}

TEST(ResizePool, FailureKeepsTheOldBufferWithTheCaller) {
  ImagePlatform Firmware;
  auto *Old = (UINT8 *)AllocatePool(4);
  // Four bytes take in the terminator, so the buffer can be compared as a string after the failed
  // resize.
  std::memcpy(Old, "abc", 4);
  Firmware.PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(ResizePool(4, 64, Old), nullptr);
  // On failure ownership does not move: the old buffer is still live, unchanged, and the caller
  // has to free it. Code that overwrites its only pointer with the result would leak it.
  EXPECT_EQ(Firmware.LivePool, std::set<VOID *>{Old});
  EXPECT_STREQ((const char *)Old, "abc");
  FreePool(Old);
}

TEST(ResizePool, WithoutAnOldBufferIsAZeroedAllocation) {
  ImagePlatform Firmware;
  // The old size of 16 is larger than the new buffer, yet with a null old buffer there is nothing
  // to copy or free, and no assertion is due.
  auto *New = (UINT8 *)ResizePool(16, 4, nullptr);
  ASSERT_NE(New, nullptr);
  EXPECT_EQ(std::memcmp(New, "\0\0\0\0", 4), 0);
  FreePool(New);
  EXPECT_EQ(kest::vm::TheMachine().Cpu.Breakpoints(), 0u);
}

TEST(FreePool, AFailedFreeIsAnAssertionWithItsStatus) {
  ImagePlatform Firmware;
  // An array on the stack was never handed out by the pool, so the platform refuses it with
  // Invalid Parameter. The test reads that status from the debug output.
  UINT8 NotFromThePool[8];
  FreePool(NotFromThePool);
  EXPECT_THAT(AssertTexts(), ElementsAre("!EFI_ERROR (Status)"));
  EXPECT_THAT(kest::vm::TheMachine().Debug.Output(),
              HasSubstr("\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n"));
}

TEST(FreePages, PassesThePagesAndAssertsZeroPagesAndFailures) {
  ImagePlatform Firmware;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Pages), EFI_SUCCESS);
  FreePages((VOID *)(UINTN)Pages, 3);
  EXPECT_THAT(AssertTexts(), ElementsAre());
  // No pages, and pages already given back: the platform refuses both.
  FreePages((VOID *)(UINTN)Pages, 0);
  // The zero-page call gives two assertions, its own page-count test and the platform's refusal,
  // because it is still passed on. This second call gives only the refusal, which makes three in
  // all.
  FreePages((VOID *)(UINTN)Pages, 1);
  // The log holds refused calls too, so it shows that address and count reach the platform
  // unchanged in all three cases.
  EXPECT_THAT(Firmware.FreedPages,
              ElementsAre(std::pair{Pages, UINTN{3}}, std::pair{Pages, UINTN{0}},
                          std::pair{Pages, UINTN{1}}));
  EXPECT_THAT(AssertTexts(),
              ElementsAre("Pages != 0", "!EFI_ERROR (Status)", "!EFI_ERROR (Status)"));
}

}  // namespace
