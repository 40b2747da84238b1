// Byte order and bit positions, against the C++ library's bit operations and htonl.
#include "support/base/memory/Bits.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace {

// Every single bit, every low mask, and random values.
std::vector<uint64_t> Values() {
  std::vector<uint64_t> Result = {0, 1, 2, 3, 0x1FFF, 0x100000000ull, ~0ull};
  for (int Bit = 0; Bit < 64; Bit++) {
    Result.push_back(1ull << Bit);
    // For bit 0 this gives 0, and the largest shift is 63, so no shift reaches the width of the
    // type.
    Result.push_back((1ull << Bit) - 1);
    Result.push_back((1ull << Bit) | 1);
  }
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 Generator(5);
  for (int Count = 0; Count < 1000; Count++) {
    // Shifting by 0 to 63 spreads the values over all magnitudes; unshifted ones would nearly all
    // have a high bit set.
    Result.push_back(Generator() >> (Count % 64));
  }
  return Result;
}

TEST(BitsTest, HighestSetBitAndPowerOfTwoMatchTheLibrary) {
  for (uint64_t Value : Values()) {
    // The width of 0 is 0, which gives the expected -1; 0x100000000 has width 33 and gives 32.
    EXPECT_EQ(HighestSetBit64(Value), (INTN)std::bit_width(Value) - 1) << std::hex << Value;
    EXPECT_EQ(GetPowerOfTwo64(Value), std::bit_floor(Value)) << std::hex << Value;
    // Cutting to 32 bits turns values such as 0x100000000 into 0, so the -1 case is met here too.
    uint32_t Low = (uint32_t)Value;
    EXPECT_EQ(HighestSetBit32(Low), (INTN)std::bit_width(Low) - 1) << std::hex << Low;
  }
}

TEST(BitsTest, KnownValues) {
  EXPECT_EQ(HighestSetBit32(0), -1);
  EXPECT_EQ(HighestSetBit64(0), -1);
  EXPECT_EQ(HighestSetBit64(0x100000000ull), 32);
  EXPECT_EQ(GetPowerOfTwo64(0x1FFF), 0x1000u);
  EXPECT_EQ(GetPowerOfTwo64(0), 0u);
  EXPECT_EQ(ByteSwap32(0x12345678), 0x78563412u);
}

TEST(BitsTest, ByteSwapIsHostToNetworkOrder) {
  for (uint64_t Value : Values()) {
    // This holds on a little-endian host, where htonl reverses the bytes.
    EXPECT_EQ(ByteSwap32((uint32_t)Value), htonl((uint32_t)Value)) << std::hex << Value;
  }
}

}  // namespace
