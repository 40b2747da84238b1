// Memory blocks: every length class at every alignment with guards, overlapping copies against
// memmove, comparisons against memcmp, the zero test, and the checks of the fronts.
#include "support/base/memory/Memory.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "support/base/memory/AddressSpace.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/GuardedBlock.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::test::Breakpoints;
using kest::test::GuardedBlock;

// Around every boundary of the bodies: quadword, 16-byte chunk, 128-byte compare pass.
constexpr size_t kLengths[] = {1,  2,  3,   4,   5,   6,   7,   8,   9,   12,  15, 16,
                               17, 24, 31,  32,  33,  40,  47,  48,  63,  64,  65, 79,
                               80, 96, 127, 128, 129, 200, 255, 256, 257, 4099};

// The bytes depend only on Length and Seed, so a failing case can be rebuilt from the values in
// its trace.
std::vector<uint8_t> RandomBytes(size_t Length, unsigned Seed) {
  std::mt19937 Generator(Seed);
  std::vector<uint8_t> Bytes(Length);
  for (uint8_t &Byte : Bytes) {
    Byte = (uint8_t)Generator();
  }
  return Bytes;
}

// The fronts' one-test form of "not null and not wrapping" agrees with the two tests it
// replaces at the edges of the address space.
TEST(AddressSpaceTest, NonNullFitTestAgreesWithNullAndWrapTests) {
  constexpr UINTN kMax = ~0ULL;
  // The values pair up at the edges: address kMax with length 1 just fits, since its only byte is
  // the last one, while length 2 from the same address wraps.
  constexpr UINTN kValues[] = {0, 1, 2, 0x1000, kMax / 2, kMax - 0x1000, kMax - 2, kMax - 1, kMax};
  for (UINTN Address : kValues) {
    for (UINTN Length : kValues) {
      // Length 0 is left out because the fronts return on it before any check, as
      // LengthZeroReturnsAtOnce shows, so the two forms need to agree only from 1 upwards.
      if (Length == 0) {
        continue;
      }
      EXPECT_EQ(NonNullBlockFitsInAddressSpace(Address, Length),
                Address != 0 && BlockFitsInAddressSpace(Address, Length))
          << std::hex << Address << " + " << Length;
    }
  }
}

TEST(ZeroMemTest, ClearsExactlyTheBlockAtEveryAlignment) {
  for (size_t Misalignment = 0; Misalignment < 16; Misalignment++) {
    for (size_t Length : kLengths) {
      // The trace adds the alignment and length to any failure below, which otherwise would not
      // say which of the many rounds it came from.
      SCOPED_TRACE(testing::Message() << "misalignment " << Misalignment << ", length " << Length);
      GuardedBlock Block(Misalignment, Length);
      EXPECT_EQ(ZeroMem(Block.Data(), Length), Block.Data());
      EXPECT_EQ(std::vector<uint8_t>(Block.Data(), Block.Data() + Length),
                std::vector<uint8_t>(Length, 0));
      // The contents check proves that no byte was missed; the guards prove that nothing was
      // written before or after the block. Both are needed for "exactly the block".
      EXPECT_TRUE(Block.GuardsIntact());
    }
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST(SetMemTest, FillsExactlyTheBlockAtEveryAlignment) {
  // None of these values equals 0x5A, the fill that LengthSixWritesThreeValues sees in a fresh
  // block, so a byte left unwritten shows up. 0x80 and 0xFF have the top bit set and would reveal
  // a value widened with its sign.
  for (uint8_t Value : {0x00, 0x01, 0x80, 0xFF}) {
    for (size_t Misalignment = 0; Misalignment < 16; Misalignment++) {
      for (size_t Length : kLengths) {
        // The unary plus promotes the byte to int, so the trace prints a number and not a
        // character.
        SCOPED_TRACE(testing::Message() << "value " << +Value << ", misalignment " << Misalignment
                                        << ", length " << Length);
        GuardedBlock Block(Misalignment, Length);
        EXPECT_EQ(SetMem(Block.Data(), Length, Value), Block.Data());
        EXPECT_EQ(std::vector<uint8_t>(Block.Data(), Block.Data() + Length),
                  std::vector<uint8_t>(Length, Value));
        EXPECT_TRUE(Block.GuardsIntact());
      }
    }
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST(SetMem16Test, StoresLittleEndianValuesAtEveryEvenLength) {
  // Offsets and lengths are all even because an odd one trips an assertion, and this test ends by
  // expecting no breakpoints. The odd case is in kFrontCases.
  for (size_t Misalignment : {0, 2, 6, 14}) {
    for (size_t Length = 2; Length <= 66; Length += 2) {
      SCOPED_TRACE(testing::Message() << "misalignment " << Misalignment << ", length " << Length);
      GuardedBlock Block(Misalignment, Length);
      EXPECT_EQ(SetMem16(Block.Data(), Length, 0xBEEF), Block.Data());
      for (size_t Index = 0; Index < Length; Index++) {
        // The low byte of 0xBEEF comes first, so even positions hold 0xEF and odd ones 0xBE.
        ASSERT_EQ(Block.Data()[Index], Index % 2 == 0 ? 0xEF : 0xBE) << "byte " << Index;
      }
      EXPECT_TRUE(Block.GuardsIntact());
    }
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

// Length counts bytes, not values: 6 bytes take three 16-bit values, and the last two bytes of the
// block keep their fill of 0x5A.
TEST(SetMem16Test, LengthSixWritesThreeValues) {
  GuardedBlock Block(0, 8);
  SetMem16(Block.Data(), 6, 0x1234);
  EXPECT_EQ(std::vector<uint8_t>(Block.Data(), Block.Data() + 8),
            (std::vector<uint8_t>{0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x5A, 0x5A}));
}

TEST(CopyMemTest, CopiesSeparateBlocksAtEveryAlignmentPair) {
  for (size_t SourceMisalignment : {0, 1, 3, 8, 15}) {
    for (size_t DestinationMisalignment = 0; DestinationMisalignment < 16;
         DestinationMisalignment++) {
      for (size_t Length : kLengths) {
        SCOPED_TRACE(testing::Message() << "source +" << SourceMisalignment << ", destination +"
                                        << DestinationMisalignment << ", length " << Length);
        // Seeding with Length gives each length its own bytes but keeps them equal across all
        // alignment pairs.
        std::vector<uint8_t> Bytes = RandomBytes(Length, (unsigned)Length);
        GuardedBlock Source(SourceMisalignment, Length, 0x5A, 0xC3);
        std::memcpy(Source.Data(), Bytes.data(), Length);
        GuardedBlock Destination(DestinationMisalignment, Length);
        EXPECT_EQ(CopyMem(Destination.Data(), Source.Data(), Length), Destination.Data());
        // The result is compared with Bytes and not with the source block, so a copy that damaged
        // its source could not hide the error.
        EXPECT_EQ(std::vector<uint8_t>(Destination.Data(), Destination.Data() + Length), Bytes);
        EXPECT_TRUE(Destination.GuardsIntact());
      }
    }
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

// Every distance up to 40 bytes both ways and a few longer ones, from several source
// alignments, every length through the small blocks' paths and past them, compared with what
// memmove leaves in the whole arena.
TEST(CopyMemTest, OverlappingCopiesMatchMemmoveBothWays) {
  // The arena must hold the farthest reach in both directions. The largest source offset is 266,
  // and 266 + 255 + 270 = 791 stays below 800; the lowest destination is 260 - 255 = 5. Longer
  // lengths or distances need a larger arena.
  constexpr size_t kArena = 800;
  const std::vector<uint8_t> Initial = RandomBytes(kArena, 7);
  std::vector<int> Distances;
  for (int Distance = -40; Distance <= 40; Distance++) {
    Distances.push_back(Distance);
  }
  // Distances beyond the first 40 are added in pairs, so each is tried with the destination above
  // and below the source.
  for (int Distance : {64, 100, 200, 255}) {
    Distances.push_back(Distance);
    Distances.push_back(-Distance);
  }
  for (size_t SourceOffset = 260; SourceOffset < 268; SourceOffset += 3) {
    for (int Distance : Distances) {
      for (size_t Length = 1; Length <= 270; Length++) {
        // A negative Distance is converted to size_t and the sum wraps back to the intended
        // offset: 260 + (-40) gives 220.
        size_t DestinationOffset = SourceOffset + Distance;
        std::vector<uint8_t> Ours = Initial;
        std::vector<uint8_t> Reference = Initial;
        CopyMem(Ours.data() + DestinationOffset, Ours.data() + SourceOffset, Length);
        std::memmove(Reference.data() + DestinationOffset, Reference.data() + SourceOffset, Length);
        // The whole arena is compared, so a stray write outside the destination also counts.
        // ASSERT ends the test at the first mismatch, because the loops make 3 * 89 * 270 = 72090
        // copies and a broken path could fail in thousands of them.
        ASSERT_EQ(Ours, Reference)
            << "source " << SourceOffset << ", distance " << Distance << ", length " << Length;
      }
    }
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

// The destination starts one byte above the source. Copying upwards byte by byte would spread the
// first '0' over the whole range; the correct result moves all ten digits, overwrites the 'a' and
// leaves the 'b'.
TEST(CopyMemTest, OneByteUpMovesTheBlockWithoutSmearing) {
  char Arena[] = "0123456789ab";
  CopyMem(Arena + 1, Arena, 10);
  EXPECT_STREQ(Arena, "00123456789b");
}

// With the destination one byte below the source, copying from the high end would overwrite bytes
// not yet read. The final 9 appears twice because the last source byte lies outside the
// destination and keeps its value.
TEST(CopyMemTest, OneByteDownCopiesForwards) {
  char Arena[] = "a0123456789";
  CopyMem(Arena, Arena + 1, 10);
  EXPECT_STREQ(Arena, "01234567899");
}

TEST(CopyMemTest, SameAddressReadsAndWritesNothing) {
  std::vector<uint8_t> Block(64, 0x11);
  // Poisoned memory makes AddressSanitizer report an access by instrumented code, so the call has
  // to return before touching the block.
  ASAN_POISON_MEMORY_REGION(Block.data(), Block.size());
  EXPECT_EQ(CopyMem(Block.data(), Block.data(), Block.size()), Block.data());
  // The poison must be lifted before the vector releases its storage, or later use of that memory
  // could be reported.
  ASAN_UNPOISON_MEMORY_REGION(Block.data(), Block.size());
}

// The exact byte difference of the first unequal position, whatever follows it: later
// differences of the other sign sit in the same 16-byte chunk, the same 128-byte pass and the
// next pass.
TEST(CompareMemTest, GivesTheFirstDifferenceAsUnsignedBytes) {
  struct Pair {
    uint8_t First;
    uint8_t Second;
  };
  // The pairs cover both signs, the extremes and the sign bit. 0x80 against 0x7F must give 1; read
  // as signed bytes it would give -128 - 127 = -255.
  constexpr Pair kPairs[] = {{0x01, 0x00}, {0x00, 0x01}, {0xFF, 0x00},
                             {0x00, 0xFF}, {0x80, 0x7F}, {0x7F, 0x80}};
  for (size_t Misalignment : {0, 1, 9}) {
    for (size_t Length : kLengths) {
      const std::vector<uint8_t> Bytes = RandomBytes(Length, 11);
      GuardedBlock First(Misalignment, Length);
      // Tripling the offset gives 0 with 0, 1 with 3 and 9 with 27, so the blocks are tried both
      // equally and differently aligned.
      GuardedBlock Second(Misalignment * 3, Length);
      // Only the 4099-byte length exceeds 300. Its positions advance by 37, which means 111
      // positions and not 4099, to keep the run short.
      for (size_t Position = 0; Position < Length; Position += (Length > 300 ? 37 : 1)) {
        for (const Pair &Difference : kPairs) {
          // Both blocks are rebuilt for each pair, since the previous round left its differences
          // in them.
          std::memcpy(First.Data(), Bytes.data(), Length);
          std::memcpy(Second.Data(), Bytes.data(), Length);
          First.Data()[Position] = Difference.First;
          Second.Data()[Position] = Difference.Second;
          // The later positions hold the pair swapped, so a result taken from any of them has the
          // wrong sign. For Position 0 they are bytes 1 and 15 in the same 16-byte chunk, 70 in
          // the same 128-byte pass and 130 in the next.
          for (size_t Later : {Position + 1, Position + 15, Position + 70, Position + 130}) {
            if (Later < Length) {
              First.Data()[Later] = Difference.Second;
              Second.Data()[Later] = Difference.First;
            }
          }
          INTN Result = CompareMem(First.Data(), Second.Data(), Length);
          int Reference = std::memcmp(First.Data(), Second.Data(), Length);
          // CompareMem promises the exact byte difference, so it is checked against the pair
          // itself. memcmp guarantees only the sign, which is why the next check compares no more
          // than that.
          ASSERT_EQ(Result, (INTN)Difference.First - (INTN)Difference.Second)
              << "misalignment " << Misalignment << ", length " << Length << ", position "
              << Position;
          ASSERT_EQ(Result > 0, Reference > 0);
        }
      }
      // The blocks are equal but lie at different addresses, so this 0 has to come from comparing
      // the bytes and not from the same-address shortcut tested below.
      std::memcpy(First.Data(), Bytes.data(), Length);
      std::memcpy(Second.Data(), Bytes.data(), Length);
      EXPECT_EQ(CompareMem(First.Data(), Second.Data(), Length), 0) << "length " << Length;
    }
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

// The two strings differ at their second byte, 'b' against 'c', which gives a negative result.
// 0xFF and 0x01 must give 254 and -254; as signed bytes they would be -1 and 1 and the signs would
// turn round.
TEST(CompareMemTest, DifferenceIsUnsignedAndCarriesTheSign) {
  EXPECT_LT(CompareMem("ab", "ac", 2), 0);
  const uint8_t High = 0xFF;
  const uint8_t Low = 0x01;
  EXPECT_EQ(CompareMem(&High, &Low, 1), 254);
  EXPECT_EQ(CompareMem(&Low, &High, 1), -254);
}

TEST(CompareMemTest, SameAddressGivesZeroWithoutReading) {
  std::vector<uint8_t> Block(64, 0x11);
  ASAN_POISON_MEMORY_REGION(Block.data(), Block.size());
  // Equal pointers must be answered before the first read, because the block is poisoned here as
  // in the same-address copy test.
  EXPECT_EQ(CompareMem(Block.data(), Block.data(), Block.size()), 0);
  ASAN_UNPOISON_MEMORY_REGION(Block.data(), Block.size());
}

TEST(IsZeroBufferTest, AnyNonZeroByteOfFortyIsFound) {
  for (size_t Misalignment = 0; Misalignment < 8; Misalignment++) {
    // The third argument fills the block with zeros, so each FALSE below is due to the single byte
    // set in that round.
    GuardedBlock Block(Misalignment, 40, 0x00);
    EXPECT_TRUE(IsZeroBuffer(Block.Data(), 40)) << "misalignment " << Misalignment;
    for (size_t Position = 0; Position < 40; Position++) {
      // The lowest and the highest bit of a byte are tried, so a test that drops either end of a
      // word is caught.
      for (uint8_t Value : {0x01, 0x80}) {
        Block.Data()[Position] = Value;
        EXPECT_FALSE(IsZeroBuffer(Block.Data(), 40))
            << "misalignment " << Misalignment << ", position " << Position;
        // The byte goes back to 0, or the following positions would be reported non-zero because
        // of it.
        Block.Data()[Position] = 0;
      }
    }
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST(IsZeroBufferTest, OtherLengthsEndAtTheirLastByte) {
  for (size_t Length : kLengths) {
    GuardedBlock Block(3, Length, 0x00);
    EXPECT_TRUE(IsZeroBuffer(Block.Data(), Length)) << "length " << Length;
    // Only the last byte is set, so a scan that ends one byte early or skips the tail would still
    // call the block zero. For length 1 it is also the first byte.
    Block.Data()[Length - 1] = 0x40;
    EXPECT_FALSE(IsZeroBuffer(Block.Data(), Length)) << "length " << Length;
  }
}

// A Length of 0 returns before any check, so even null blocks pass without an assertion.
TEST(MemoryFrontTest, LengthZeroReturnsAtOnce) {
  EXPECT_EQ(ZeroMem(nullptr, 0), nullptr);
  EXPECT_EQ(SetMem(nullptr, 0, 1), nullptr);
  EXPECT_EQ(SetMem16(nullptr, 0, 1), nullptr);
  EXPECT_EQ(CopyMem(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(CompareMem(nullptr, nullptr, 0), 0);
  EXPECT_EQ(Breakpoints(), 0u);
  // The debug output must be empty as well: no breakpoint and no message.
  EXPECT_EQ(kest::vm::TheMachine().Debug.Output(), "");
}

// Failed checks in the shell's build: each assertion is reported in order, and a block that is
// null or wraps past the top of the address space is then left untouched (no fault).
struct FrontCase {
  const char *Name;
  // Receives the start of a fresh 32-byte block filled with 0x5A. A case that needs only null or
  // kNearTop ignores it.
  std::function<void(uint8_t *Valid)> Call;
  // Lists the reports in the order they are raised; its size is also the number of breakpoints
  // expected.
  std::vector<AssertRecord> Expected;
};

// From here 0x10 bytes remain up to the top of the address space, so a length of 0x11 is the
// smallest that wraps.
void *const kNearTop = (void *)0xFFFFFFFFFFFFFFF0ULL;

// The expected records depend on how each check is written. "Length <= max - Buffer + 1" wraps to
// 0 for null, so ZeroMem of null reports two failures. "(Length - 1) <= max - Buffer" holds for
// null with length 4, so CompareMem of null reports only the null check.
const FrontCase kFrontCases[] = {
    {"ZeroMem of null",
     [](uint8_t *) { EXPECT_EQ(ZeroMem(nullptr, 4), nullptr); },
     {{"MemorySet.cpp", "Buffer != ((void *) 0)"},
      {"MemorySet.cpp", "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"}}},
    {"ZeroMem past the top",
     [](uint8_t *) { EXPECT_EQ(ZeroMem(kNearTop, 0x11), kNearTop); },
     {{"MemorySet.cpp", "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"}}},
    {"SetMem past the top",
     [](uint8_t *) { SetMem(kNearTop, 0x20, 0); },
     {{"MemorySet.cpp", "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)"}}},
    {"SetMem16 misaligned with an odd length still stores Length / 2 values",
     [](uint8_t *Valid) {
       // Length 5 gives 5 / 2 = 2 values, stored in bytes 1 to 4. Byte 5 belongs to the given
       // range but keeps its fill, and so does byte 0 before the start.
       SetMem16(Valid + 1, 5, 0x0102);
       EXPECT_EQ(std::vector<uint8_t>(Valid, Valid + 7),
                 (std::vector<uint8_t>{0x5A, 0x02, 0x01, 0x02, 0x01, 0x5A, 0x5A}));
     },
     {{"MemorySet.cpp", "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0"},
      {"MemorySet.cpp", "(Length & (sizeof (Value) - 1)) == 0"}}},
    {"CopyMem to past the top",
     [](uint8_t *Valid) { EXPECT_EQ(CopyMem(kNearTop, Valid, 0x20), kNearTop); },
     {{"MemoryCopy.cpp", "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"}}},
    {"CopyMem from past the top",
     [](uint8_t *Valid) {
       EXPECT_EQ(CopyMem(Valid, kNearTop, 0x20), Valid);
       // The source wraps, so nothing may be copied, and the valid destination must still show its
       // fill.
       EXPECT_EQ(Valid[0], 0x5A);
     },
     {{"MemoryCopy.cpp", "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"}}},
    {"CompareMem of null",
     [](uint8_t *Valid) { EXPECT_EQ(CompareMem(Valid, nullptr, 4), 0); },
     {{"MemoryCompare.cpp", "SourceBuffer != ((void *) 0)"}}},
    {"CompareMem past the top",
     [](uint8_t *Valid) { EXPECT_EQ(CompareMem(kNearTop, Valid, 0x20), 0); },
     {{"MemoryCompare.cpp", "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"}}},
};

TEST(MemoryFrontTest, FailedChecksAreReportedAndTheBlockLeftAlone) {
  for (const FrontCase &Case : kFrontCases) {
    SCOPED_TRACE(Case.Name);
    // Reports and breakpoints add up in the machine, so it is reset before each case; otherwise
    // the counts below would include those of earlier cases.
    kest::vm::ResetMachine();
    GuardedBlock Block(0, 32);
    Case.Call(Block.Data());
    EXPECT_EQ(AssertRecords(), Case.Expected);
    // Each failed assertion raises one breakpoint and then returns, which is how a single call can
    // report two failures.
    EXPECT_EQ(Breakpoints(), Case.Expected.size());
    EXPECT_TRUE(Block.GuardsIntact());
  }
}

}  // namespace
