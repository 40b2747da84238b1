// GUID comparison, copy and search at any alignment.
#include "support/base/memory/Guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/AssertRecords.h"
#include "tests/support/GuardedBlock.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::test::GuardedBlock;

// The last byte, 0x8C, must stay different from 0 to 3, because Slots() writes those values there
// to make slots that do not match.
constexpr GUID kGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// A copy of kGuid placed Misalignment bytes past a 16-byte boundary.
struct PlacedGuid {
  explicit PlacedGuid(size_t Misalignment) : Block(Misalignment, sizeof(GUID)) {
    // The bytes go in through memcpy because the address may not be aligned for a GUID.
    std::memcpy(Block.Data(), &kGuid, sizeof(GUID));
  }
  // The pointer may be misaligned, so the tests only hand it to the functions under test and do
  // not read fields through it.
  const GUID *Get() { return (const GUID *)Block.Data(); }
  GuardedBlock Block;
};

TEST(CompareGuidTest, EveryByteCountsAtAnyAlignment) {
  for (size_t Misalignment : {0, 1, 4, 7, 8, 13}) {
    // The second offset mirrors the first, 0 with 15 or 7 with 8, so the two GUIDs sit at
    // different alignments in each round.
    PlacedGuid First(Misalignment), Second(15 - Misalignment);
    EXPECT_TRUE(CompareGuid(First.Get(), Second.Get())) << "misalignment " << Misalignment;
    for (size_t Byte = 0; Byte < sizeof(GUID); Byte++) {
      // One flipped bit must be enough to make the GUIDs unequal. The same XOR afterwards restores
      // the byte, so each round has exactly one difference.
      Second.Block.Data()[Byte] ^= 0x01;
      EXPECT_FALSE(CompareGuid(First.Get(), Second.Get())) << "byte " << Byte;
      Second.Block.Data()[Byte] ^= 0x01;
    }
  }
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
}

TEST(CopyGuidTest, CopiesSixteenBytesAtAnyAlignment) {
  for (size_t Misalignment = 0; Misalignment < 16; Misalignment++) {
    PlacedGuid Source(Misalignment);
    // Source and destination offsets add up to 15, so over the 16 rounds each alignment occurs
    // once on either side.
    GuardedBlock Destination(15 - Misalignment, sizeof(GUID));
    // The return value must be the destination pointer, not the source.
    EXPECT_EQ(CopyGuid((GUID *)Destination.Data(), Source.Get()), (GUID *)Destination.Data());
    EXPECT_EQ(std::memcmp(Destination.Data(), &kGuid, sizeof(GUID)), 0);
    EXPECT_TRUE(Destination.GuardsIntact());
  }
}

// The assertion does not stop the copy: the destination is overwritten with 16 zero bytes, and a
// single record is expected for the whole GUID.
TEST(CopyGuidTest, NullSourceIsReportedAndReadsAsZeros) {
  GuardedBlock Destination(0, sizeof(GUID));
  CopyGuid((GUID *)Destination.Data(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(Destination.Data(), Destination.Data() + sizeof(GUID)),
            std::vector<uint8_t>(sizeof(GUID), 0));
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{{"Unaligned.cpp", "Buffer != ((void *) 0)"}}));
}

class FindGuidInBufferTest : public testing::Test {
 protected:
  // Four slots, the GUID in slot Slot (none when Slot is 4), others differing in their last byte.
  std::vector<GUID> Slots(size_t Slot) {
    // All four slots start as matches; the loop then spoils each one except Slot. With Slot 4 no
    // index is spared, so the buffer holds no match.
    std::vector<GUID> Result(4, kGuid);
    for (size_t Index = 0; Index < Result.size(); Index++) {
      if (Index != Slot) {
        // For Slots(2) the last bytes become 0x00, 0x01, 0x8C, 0x03. The first fifteen bytes stay
        // equal, so a search that compares less than a whole GUID would stop at slot 0.
        Result[Index].Data4[7] = (UINT8)Index;
      }
    }
    return Result;
  }
};

TEST_F(FindGuidInBufferTest, FindsTheSlotThatHoldsIt) {
  for (size_t Slot = 0; Slot < 4; Slot++) {
    std::vector<GUID> Buffer = Slots(Slot);
    // The result points into the searched buffer, so it is compared with the slot's address and
    // not with its contents.
    EXPECT_EQ(FindGuidInBuffer(Buffer.data(), 4 * sizeof(GUID), &kGuid), &Buffer[Slot]);
  }
  std::vector<GUID> Buffer = Slots(4);
  EXPECT_EQ(FindGuidInBuffer(Buffer.data(), 4 * sizeof(GUID), &kGuid), nullptr);
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
}

TEST_F(FindGuidInBufferTest, TheFirstOfTwoIsFound) {
  std::vector<GUID> Buffer(3, kGuid);
  // Slot 0 now differs in its first field while slots 1 and 2 both match, so the answer &Buffer[1]
  // requires a search in ascending order.
  Buffer[0].Data1 = 0;
  EXPECT_EQ(FindGuidInBuffer(Buffer.data(), 3 * sizeof(GUID), &kGuid), &Buffer[1]);
}

TEST_F(FindGuidInBufferTest, SlotsBeyondLengthAreNotSearched) {
  std::vector<GUID> Buffer = Slots(2);
  // The match sits in slot 2, just past the 32 bytes searched. A Length of 0 also gives null, and
  // neither call may assert.
  EXPECT_EQ(FindGuidInBuffer(Buffer.data(), 2 * sizeof(GUID), &kGuid), nullptr);
  EXPECT_EQ(FindGuidInBuffer(Buffer.data(), 0, &kGuid), nullptr);
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
}

// A Length that is not a multiple of 16 asserts and is rounded down: the partial slot is skipped.
TEST_F(FindGuidInBufferTest, PartialSlotIsReportedAndSkipped) {
  std::vector<GUID> Buffer = Slots(2);
  // 47 bytes round down to 32, which leaves slot 2 and its match outside. In the next call 49
  // bytes round down to 48, which takes slot 2 in. Each call adds one record.
  EXPECT_EQ(FindGuidInBuffer(Buffer.data(), 2 * sizeof(GUID) + 15, &kGuid), nullptr);
  EXPECT_EQ(FindGuidInBuffer(Buffer.data(), 3 * sizeof(GUID) + 1, &kGuid), &Buffer[2]);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{{"Guid.cpp", "(Length & (sizeof (*GuidPtr) - 1)) == 0"},
                                       {"Guid.cpp", "(Length & (sizeof (*GuidPtr) - 1)) == 0"}}));
}

TEST_F(FindGuidInBufferTest, MisalignedBufferIsReportedAndStillSearched) {
  // The offset of 2 breaks the 4-byte alignment that Data1 asks for. The first slot keeps the
  // block's fill and the second receives the GUID, so the search has to step over one slot from a
  // misaligned start.
  GuardedBlock Block(2, 2 * sizeof(GUID));
  std::memcpy(Block.Data() + sizeof(GUID), &kGuid, sizeof(GUID));
  EXPECT_EQ(FindGuidInBuffer(Block.Data(), 2 * sizeof(GUID), &kGuid), Block.Data() + sizeof(GUID));
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{
                {"Guid.cpp", "((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0"}}));
}

// Only 0x10 bytes remain from this address to the top, so a Length of 0x20 wraps. The address is
// not backed by a test block, and the call must return null without reading it.
TEST_F(FindGuidInBufferTest, BufferPastTheTopIsReportedAndNotRead) {
  EXPECT_EQ(FindGuidInBuffer((const VOID *)0xFFFFFFFFFFFFFFF0ULL, 0x20, &kGuid), nullptr);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{
                {"Guid.cpp", "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"}}));
}

}  // namespace
