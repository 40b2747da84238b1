// Unaligned little-endian access at every offset of a word, against the bytes themselves.
#include "support/base/memory/Unaligned.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/AssertRecords.h"
#include "tests/support/GuardedBlock.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::test::GuardedBlock;

// All eight bytes are different, so a swapped, repeated or shifted byte changes the value read.
constexpr uint8_t kBytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The lowest address holds the least significant byte: 0x01, 0x23 reads as 0x2301. The 24-bit read
// takes three bytes and leaves the top byte of its result 0, so 0x67 must not appear in it.
TEST(UnalignedTest, ReadsLittleEndianAtEveryOffset) {
  for (size_t Offset = 0; Offset < 16; Offset++) {
    GuardedBlock Block(Offset, sizeof(kBytes));
    std::copy(std::begin(kBytes), std::end(kBytes), Block.Data());
    EXPECT_EQ(UnalignedRead16(Block.Data()), 0x2301u) << "offset " << Offset;
    EXPECT_EQ(UnalignedRead24(Block.Data()), 0x452301u) << "offset " << Offset;
    EXPECT_EQ(UnalignedRead32(Block.Data()), 0x67452301u) << "offset " << Offset;
    EXPECT_EQ(UnalignedRead64(Block.Data()), 0xEFCDAB8967452301ull) << "offset " << Offset;
  }
}

TEST(UnalignedTest, WritesExactlyTheValueBytesAtEveryOffset) {
  for (size_t Offset = 0; Offset < 16; Offset++) {
    SCOPED_TRACE(testing::Message() << "offset " << Offset);
    // Each block is exactly as long as its value, so a write that is one byte too wide lands in
    // the guards.
    GuardedBlock Word16(Offset, 2), Word32(Offset, 4), Word64(Offset, 8);
    // The writers return the value they were given, which is checked apart from the stored bytes.
    EXPECT_EQ(UnalignedWrite16(Word16.Data(), 0x2301), 0x2301);
    EXPECT_EQ(UnalignedWrite32(Word32.Data(), 0x67452301u), 0x67452301u);
    EXPECT_EQ(UnalignedWrite64(Word64.Data(), 0xEFCDAB8967452301ull), 0xEFCDAB8967452301ull);
    // The stored bytes are compared with the start of kBytes, so the writers are checked without
    // relying on the readers.
    EXPECT_EQ(std::vector<uint8_t>(Word16.Data(), Word16.Data() + 2),
              std::vector<uint8_t>(kBytes, kBytes + 2));
    EXPECT_EQ(std::vector<uint8_t>(Word32.Data(), Word32.Data() + 4),
              std::vector<uint8_t>(kBytes, kBytes + 4));
    EXPECT_EQ(std::vector<uint8_t>(Word64.Data(), Word64.Data() + 8),
              std::vector<uint8_t>(kBytes, kBytes + 8));
    EXPECT_TRUE(Word16.GuardsIntact() && Word32.GuardsIntact() && Word64.GuardsIntact());
  }
}

TEST(UnalignedTest, Read24StopsAtItsThirdByte) {
  // The block ends right after the third byte, and the offset of 5 puts the value across an 8-byte
  // boundary: it occupies bytes 5, 6 and 7 past the 16-byte boundary and stops there.
  GuardedBlock Block(5, 3);
  std::copy(kBytes, kBytes + 3, Block.Data());
  EXPECT_EQ(UnalignedRead24(Block.Data()), 0x452301u);
}

// In the shell the assertion returns: a null read gives 0 and a null write stores nothing.
TEST(UnalignedTest, NullBufferIsReportedAndNotTouched) {
  EXPECT_EQ(UnalignedRead32(nullptr), 0u);
  // The value comes back even though nothing was stored, so a caller cannot tell from the result
  // that the write was dropped.
  EXPECT_EQ(UnalignedWrite64(nullptr, 5), 5u);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{{"Unaligned.cpp", "Buffer != ((void *) 0)"},
                                       {"Unaligned.cpp", "Buffer != ((void *) 0)"}}));
  EXPECT_EQ(kest::test::Breakpoints(), 2u);
}

}  // namespace
