// Checksums: the known sums, the zero-sum property over random blocks, and the checks.
#include "support/base/memory/Checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/AssertRecords.h"
#include "tests/support/GuardedBlock.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;

// The checksum is the byte that brings the sum to 0 modulo 256: 1 + 2 + 3 = 6, and 0x100 - 6 =
// 0xFA. An empty block sums to 0 and needs 0. Two bytes of 0x80 add up to 0x100, which already
// wraps to 0, so their checksum is 0 as well.
TEST(ComputeCheckSum8Test, KnownSums) {
  const uint8_t Bytes[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(ComputeCheckSum8(Bytes, sizeof(Bytes)), 0xFA);
  EXPECT_EQ(ComputeCheckSum8(Bytes, 0), 0);
  const uint8_t Sums[] = {0x80, 0x80};
  EXPECT_EQ(ComputeCheckSum8(Sums, sizeof(Sums)), 0);
}

TEST(ComputeCheckSum8Test, BlockAndChecksumSumToZero) {
  // The fixed seed gives the same blocks on each run, so a failing length can be reproduced.
  std::mt19937 Generator(3);
  for (size_t Length : {1, 7, 64, 1000}) {
    std::vector<uint8_t> Bytes(Length);
    for (uint8_t &Byte : Bytes) {
      Byte = (uint8_t)Generator();
    }
    uint8_t CheckSum = ComputeCheckSum8(Bytes.data(), Length);
    // The 0u start value makes accumulate add in unsigned int; the cast then reduces the total
    // modulo 256.
    EXPECT_EQ((uint8_t)(std::accumulate(Bytes.begin(), Bytes.end(), 0u) + CheckSum), 0)
        << "length " << Length;
  }
}

TEST(ComputeSum32Test, SumsWholeWordsModuloTwoToThe32) {
  // The first two words wrap to 1 and the last two cancel to 0, leaving 1.
  const uint32_t Words[] = {0xFFFFFFFF, 0x00000002, 0x80000000, 0x80000000};
  EXPECT_EQ(ComputeSum32(Words, sizeof(Words)), 1u);
  EXPECT_EQ(ComputeSum32(Words, 0), 0u);
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
}

// Both alignment checks fail, and the block is still summed over its Length / 4 whole words.
TEST(ComputeSum32Test, MisalignedBlockIsReportedAndStillSummed) {
  const uint32_t Words[] = {1, 2, 3};
  kest::test::GuardedBlock Block(1, sizeof(Words) + 2);
  std::memcpy(Block.Data(), Words, sizeof(Words));
  // Length is 14, so 14 / 4 = 3 whole words are added, 1 + 2 + 3 = 6, and the two tail bytes are
  // left out.
  EXPECT_EQ(ComputeSum32(Block.Data(), sizeof(Words) + 2), 6u);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{{"Checksum.cpp", "((UINTN) Buffer & 0x3) == 0"},
                                       {"Checksum.cpp", "(Length & 0x3) == 0"}}));
}

// Null fails both checks: for address 0 the room expression wraps from all ones plus 1 to 0, and 4
// <= 0 is false.
TEST(ComputeCheckSum8Test, NullBlockIsReportedAndNotRead) {
  EXPECT_EQ(ComputeCheckSum8(nullptr, 4), 0);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{
                {"Checksum.cpp", "Buffer != ((void *) 0)"},
                {"Checksum.cpp", "Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)"}}));
  EXPECT_EQ(kest::test::Breakpoints(), 2u);
}

}  // namespace
