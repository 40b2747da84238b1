// StrCatPrint: a pool string holding the old text and the formatted text behind it.
#include <gtest/gtest.h>

#include <string>

#include "support/base/print/Print.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/StrCatPrint.h"
#include "tests/support/base/print/PrintTestSupport.h"
#include "tests/support/uefi/PoolFake.h"

namespace {

using namespace kest::test;

// The tests run StrCatPrint on the malloc-backed pool of PoolFake and free each string it returns.
// SetUp switches allocation failures off and notes the number of live buffers; TearDown expects
// the same number again and no breakpoints, so a leak fails the test that caused it.
class StrCatPrintTest : public testing::Test {
 protected:
  void SetUp() override {
    PoolAllocationsBeforeFailure = -1;
    LiveBefore_ = PoolBuffersLive;
  }
  void TearDown() override {
    EXPECT_EQ(PoolBuffersLive, LiveBefore_);
    EXPECT_EQ(Breakpoints(), 0u);
  }

 private:
  // A baseline is needed because the counter is global and need not be zero when a test starts.
  size_t LiveBefore_ = 0;
};

TEST_F(StrCatPrintTest, WithoutAStringFormatsAlone) {
  CHAR16 *Result = StrCatPrint(nullptr, u"%d-%s|%-4a|", 42, u"x", "ab");
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(std::u16string(Result), u"42-x|ab  |");
  FreePool(Result);
}

TEST_F(StrCatPrintTest, AppendsBehindACopyOfTheString) {
  const CHAR16 Old[] = u"old:";
  // The cast only satisfies the parameter type; the old text must stay unchanged, as checked
  // below.
  CHAR16 *Result = StrCatPrint((CHAR16 *)Old, u"%r %08X", RETURN_NOT_FOUND, 0xBEEFu);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(std::u16string(Result), u"old:Not Found 0000BEEF");
  EXPECT_EQ(std::u16string(Old), u"old:");
  FreePool(Result);
}

TEST_F(StrCatPrintTest, EmptyInputsGiveAnEmptyString) {
  CHAR16 *Result = StrCatPrint((CHAR16 *)u"", u"");
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result[0], u'\0');
  FreePool(Result);
}

// Longer than any fixed buffer would be: the size comes from the count-only pass.
TEST_F(StrCatPrintTest, LongTextsFit) {
  // The width pads x to 5000 characters, so 4999 spaces precede it.
  CHAR16 *Result = StrCatPrint((CHAR16 *)u"<", u"%5000a>", "x");
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(std::u16string(Result), u"<" + std::u16string(4999, u' ') + u"x>");
  FreePool(Result);
}

TEST_F(StrCatPrintTest, ExhaustedPoolGivesNull) {
  // Zero makes the very first allocation fail.
  PoolAllocationsBeforeFailure = 0;
  EXPECT_EQ(StrCatPrint((CHAR16 *)u"a", u"%d", 1), nullptr);
}

}  // namespace
