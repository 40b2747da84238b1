// 64-bit shifts and division.
#include "support/base/cpu/Math64.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/AssertRecords.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;

// Runs the shift helpers over a table of operands with their expected left and right results, then
// checks the counts and divisors that the helpers reject. Rejected input must give 0 and a logged
// assertion, which the tests read back as records and as a breakpoint count.
struct ShiftCase {
  UINT64 Operand;
  UINTN Count;
  UINT64 Left;
  UINT64 Right;
};

constexpr ShiftCase kShifts[] = {
    {1, 0, 1, 1},
    {1, 63, 0x8000000000000000ULL, 0},
    {0x8000000000000000ULL, 63, 0, 1},
    {0xFFFFFFFFFFFFFFFFULL, 32, 0xFFFFFFFF00000000ULL, 0x00000000FFFFFFFFULL},
    {0x0123456789ABCDEFULL, 4, 0x123456789ABCDEF0ULL, 0x00123456789ABCDEULL},
};

TEST(Math64, ShiftsAreLogical) {
  for (const ShiftCase &Case : kShifts) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << Case.Operand << " by " << std::dec << Case.Count);
    EXPECT_EQ(LShiftU64(Case.Operand, Case.Count), Case.Left);
    EXPECT_EQ(LShiftU64Worker(Case.Operand, Case.Count), Case.Left);
    EXPECT_EQ(RShiftU64(Case.Operand, Case.Count), Case.Right);
  }
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
}

TEST(Math64, ShiftBy64IsAnAssertionAndShiftsEverythingOut) {
  EXPECT_EQ(RShiftU64(1, 64), 0u);
  EXPECT_EQ(LShiftU64(1, 64), 0u);
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{{"Math64.cpp", "Count < 64"},
                                                        {"Math64.cpp", "Count < 64"}}));
  // The worker takes an oversized count without asserting: the breakpoint count stays at the 2
  // raised above.
  EXPECT_EQ(LShiftU64Worker(1, 200), 0u);
  EXPECT_EQ(kest::test::Breakpoints(), 2u);
}

TEST(Math64, DivisionGivesTheQuotient) {
  // A null remainder pointer is accepted when only the quotient is wanted.
  EXPECT_EQ(DivU64x64Remainder(0xFFFFFFFFFFFFFFFFULL, 3, nullptr), 0x5555555555555555ULL);
  UINT64 Remainder = 99;
  EXPECT_EQ(DivU64x64Remainder(7159090, 3579545, &Remainder), 2u);
  EXPECT_EQ(Remainder, 0u);
  EXPECT_EQ(DivU64x64Remainder(10, 4, &Remainder), 2u);
  EXPECT_EQ(Remainder, 2u);
}

TEST(Math64, DivisionByZeroIsAnAssertionNotAFault) {
  UINT64 Remainder = 99;
  EXPECT_EQ(DivU64x64Remainder(5, 0, &Remainder), 0u);
  // The remainder keeps its earlier 99, so a caller can't rely on it being set after a zero
  // divisor.
  EXPECT_EQ(Remainder, 99u);
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{{"Math64.cpp", "Divisor != 0"}}));
}

}  // namespace
