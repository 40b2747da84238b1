// Plain strings: lengths with the maximum-length check, comparisons against the C library's
// signs and the exact differences, searches against std::u16string_view::find.
#include "support/base/string/String.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/AssertRecords.h"
#include "tests/support/GuardedBlock.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::test::Breakpoints;

// Each byte widened as an unsigned value, so one table serves both string kinds.
std::u16string Wide(std::string_view Text) {
  std::u16string Result;
  for (char Char : Text) {
    // The step through uint8_t stops sign extension where char is signed: byte 0xFF becomes
    // 0x00FF, not 0xFFFF.
    Result.push_back((char16_t)(uint8_t)Char);
  }
  return Result;
}

// The C library promises only the sign of a comparison, not its size, so both sides are reduced to
// -1, 0 or 1 before they are compared.
int Sign(long Value) { return (Value > 0) - (Value < 0); }

TEST(StringLengthTest, LengthsAndSizes) {
  for (const char *Text : {"", "a", "hello", "\x7F\x80\xFF", "sixteen chars!!!"}) {
    std::u16string WideText = Wide(Text);
    EXPECT_EQ(AsciiStrLen(Text), std::strlen(Text)) << Text;
    EXPECT_EQ(AsciiStrSize(Text), std::strlen(Text) + 1) << Text;
    EXPECT_EQ(StrLen(WideText.c_str()), WideText.size()) << Text;
    // The size is in bytes and includes the terminator: "hello" gives 2 * (5 + 1) = 12.
    EXPECT_EQ(StrSize(WideText.c_str()), 2 * (WideText.size() + 1)) << Text;
  }
  // 0x8000 has a zero low byte and 0x0001 a zero high byte. Neither may end the string; that takes
  // a whole 16-bit zero.
  EXPECT_EQ(StrLen(u"\xFFFF\x8000\x0001"), 3u);
  // The NUL at every place of a four-character step.
  for (size_t Length = 0; Length < 12; Length++) {
    EXPECT_EQ(StrLen(std::u16string(Length, u'w').c_str()), Length);
    EXPECT_EQ(AsciiStrLen(std::string(Length, 'w').c_str()), Length);
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

// Each character from index 1,000,000 on asserts, and the count goes on past it.
TEST(StringLengthTest, CharactersBeyondTheMaximumAssertEachAndAreCounted) {
  const std::vector<AssertRecord> Once = {
      {"StringLength.cpp", "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"}};
  // With Extra = 0 the last index is 999,999 and nothing asserts. With Extra = 2 the indexes
  // 1,000,000 and 1,000,001 assert once each.
  for (size_t Extra : {0, 1, 2}) {
    // Without starting over, the breakpoints of the second pass would be added to the two expected
    // in the third.
    kest::vm::ResetMachine();
    std::u16string Text(1000000 + Extra, u'x');
    EXPECT_EQ(StrLen(Text.c_str()), Text.size());
    EXPECT_EQ(Breakpoints(), Extra);
    for (const AssertRecord &Record : AssertRecords()) {
      EXPECT_EQ(Record, Once[0]);
    }
  }
  kest::vm::ResetMachine();
  // The last character has index 1,000,000, so exactly one record is left, and it names the ASCII
  // limit instead of the Unicode one.
  std::string Ascii(1000001, 'x');
  EXPECT_EQ(AsciiStrLen(Ascii.c_str()), Ascii.size());
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{
                {"StringLength.cpp", "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"}}));
}

TEST(StringLengthTest, MisalignedStringIsReportedAndStillMeasured) {
  const std::u16string Text = u"odd";
  kest::test::GuardedBlock Block(1, 2 * (Text.size() + 1));
  // The copy goes byte by byte through memcpy, because the target address is odd and must not be
  // written as char16_t. The terminator is copied too, or the count would run on.
  std::memcpy(Block.Data(), Text.c_str(), 2 * (Text.size() + 1));
  EXPECT_EQ(StrLen((const CHAR16 *)Block.Data()), 3u);
  EXPECT_EQ(
      AssertRecords(),
      (std::vector<AssertRecord>{{"StringLength.cpp", "((UINTN) String & 0x00000001) == 0"}}));
}

// Expected is First minus Second at the first unequal position, with the terminator counting as 0:
// "abc" against "ab" gives 'c' - 0.
struct CompareRow {
  const char *First;
  const char *Second;
  INTN Expected;
};

// The rows with bytes above 0x7F tell unsigned from signed subtraction: 0xFF against 0x01 is 255 -
// 1 = 254, where signed char would give -2. In the last row the later 'y' and 'z' must have no
// influence.
constexpr CompareRow kCompareRows[] = {
    {"", "", 0},
    {"a", "", 'a'},
    {"", "a", -'a'},
    {"abc", "abc", 0},
    {"abc", "abd", -1},
    {"abd", "abc", 1},
    {"abc", "ab", 'c'},
    {"ab", "abc", -'c'},
    {"Abc", "abc", -32},
    {"\xFF", "\x01", 254},
    {"\x01", "\xFF", -254},
    {"\x80", "\x7F", 1},
    {"x\xFFy", "x\x01z", 254},
};

TEST(StringCompareTest, WholeStringsGiveTheFirstDifferenceUnsigned) {
  for (const CompareRow &Row : kCompareRows) {
    SCOPED_TRACE(testing::Message() << '"' << Row.First << "\" vs \"" << Row.Second << '"');
    EXPECT_EQ(AsciiStrCompare(Row.First, Row.Second), Row.Expected);
    EXPECT_EQ(StrCompare(Wide(Row.First).c_str(), Wide(Row.Second).c_str()), Row.Expected);
    EXPECT_EQ(Sign(Row.Expected), Sign(std::strcmp(Row.First, Row.Second)));
  }
  // 65535 - 1 = 65534 does not fit a signed 16-bit value, so the characters must be widened
  // unsigned before they are subtracted.
  EXPECT_EQ(StrCompare(u"\xFFFF", u"\x0001"), 65534);
  EXPECT_EQ(StrCompare(u"a\x8000", u"a\x7FFF"), 1);
  EXPECT_EQ(Breakpoints(), 0u);
}

struct BoundedCompareRow {
  const char *First;
  const char *Second;
  UINTN Length;
  INTN Expected;
};

// A bound of 2 ends "ab" against "abc" before the terminator is looked at, giving 0; a bound of 3
// reaches it and gives 0 - 'c'. A bound of 10 on equal strings must still stop at the terminator.
constexpr BoundedCompareRow kBoundedCompareRows[] = {
    {"abc", "abd", 1, 0},     {"abc", "abd", 2, 0},         {"abc", "abd", 3, -1},
    {"abc", "abd", 4, -1},    {"abc", "xbd", 3, 'a' - 'x'}, {"ab", "abc", 2, 0},
    {"ab", "abc", 3, -'c'},   {"abc", "abc", 10, 0},        {"", "", 1, 0},
    {"\xFF", "\x01", 1, 254},
};

TEST(StringCompareTest, BoundedComparesStopAfterLengthCharacters) {
  for (const BoundedCompareRow &Row : kBoundedCompareRows) {
    SCOPED_TRACE(testing::Message()
                 << '"' << Row.First << "\" vs \"" << Row.Second << "\", " << Row.Length);
    EXPECT_EQ(AsciiStrnCompare(Row.First, Row.Second, Row.Length), Row.Expected);
    EXPECT_EQ(StrnCompare(Wide(Row.First).c_str(), Wide(Row.Second).c_str(), Row.Length),
              Row.Expected);
    EXPECT_EQ(Sign(Row.Expected), Sign(std::strncmp(Row.First, Row.Second, Row.Length)));
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

// A zero length has to be answered before the pointers are checked, or the null arguments would
// leave breakpoints.
TEST(StringCompareTest, LengthZeroComparesNothingAndChecksNothing) {
  EXPECT_EQ(StrnCompare(nullptr, nullptr, 0), 0);
  EXPECT_EQ(AsciiStrnCompare(nullptr, nullptr, 0), 0);
  EXPECT_EQ(Breakpoints(), 0u);
}

struct NoCaseRow {
  const char *First;
  const char *Second;
  INTN Expected;
  bool LowerFoldingAgrees;  // Between "Z" and "a" folding to upper and to lower case differ.
};

// The characters between 'Z' and 'a' show the folding direction. '_' is 95: against 'A' (65) the
// result is 30, but against 'a' (97) it would be -2.
constexpr NoCaseRow kNoCaseRows[] = {
    {"Abc", "aBC", 0, true},        {"abc", "ABD", -1, true},     {"ABC", "ab", 'C', true},
    {"hello", "HELLO", 0, true},    {"a1", "A2", -1, true},       {"", "", 0, true},
    {"a_", "aa", '_' - 'A', false}, {"[", "a", '[' - 'A', false},
};

TEST(StringCompareTest, NoCaseFoldsToUpperCase) {
  for (const NoCaseRow &Row : kNoCaseRows) {
    SCOPED_TRACE(testing::Message() << '"' << Row.First << "\" vs \"" << Row.Second << '"');
    EXPECT_EQ(AsciiStrCompareNoCase(Row.First, Row.Second), Row.Expected);
    // strcasecmp compares as if in lower case, so its sign is opposite in the rows marked false
    // and can't serve as a reference there.
    if (Row.LowerFoldingAgrees) {
      EXPECT_EQ(Sign(Row.Expected), Sign(strcasecmp(Row.First, Row.Second)));
    }
  }
}

// In the shell the assertions return: a null string is reported by the length check inside
// the size, and the compare gives 0 without reading it.
TEST(StringCompareTest, NullStringIsReportedAndNotRead) {
  EXPECT_EQ(AsciiStrCompare(nullptr, "a"), 0);
  EXPECT_EQ(StrCompare(u"a", nullptr), 0);
  const AssertRecord Null = {"StringLength.cpp", "String != ((void *) 0)"};
  // One argument is null in each call, first the left and then the right, so two equal records are
  // expected.
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{Null, Null}));
  EXPECT_EQ(Breakpoints(), 2u);
}

TEST(StringCompareTest, BoundAboveTheMaximumIsReported) {
  EXPECT_EQ(StrnCompare(u"ab", u"ab", 1000001), 0);
  // The report does not stop the compare: it goes on to the second character and returns 'b' - 'c'
  // = -1.
  EXPECT_EQ(AsciiStrnCompare("ab", "ac", 1000001), -1);
  EXPECT_EQ(
      AssertRecords(),
      (std::vector<AssertRecord>{
          {"StringCompare.cpp", "Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"},
          {"StringCompare.cpp", "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"}}));
}

struct SearchRow {
  const char16_t *String;
  const char16_t *Search;
  size_t Expected;  // std::u16string_view::npos when not found
};

constexpr size_t kNotFound = std::u16string_view::npos;

// An empty search string matches at 0, even in an empty string. Rows such as "abcabd" with "abd"
// begin with a partial match that must be given up before the real one at 3 is found.
constexpr SearchRow kSearchRows[] = {
    {u"abc", u"", 0},
    {u"", u"", 0},
    {u"", u"a", kNotFound},
    {u"ab", u"abc", kNotFound},
    {u"abc", u"abc", 0},
    {u"abc", u"c", 2},
    {u"aab", u"ab", 1},
    {u"abab", u"bab", 1},
    {u"aaa", u"aa", 0},
    {u"abcabd", u"abd", 3},
    {u"abcab", u"abd", kNotFound},
    {u"x\xFFFFy", u"\xFFFFy", 1},
};

TEST(StrStrTest, FindsTheFirstFullMatch) {
  for (const SearchRow &Row : kSearchRows) {
    std::u16string_view String(Row.String);
    SCOPED_TRACE(testing::Message() << "row " << (&Row - kSearchRows));
    // The table itself is checked against the standard library first, so a wrong row fails here
    // and is not blamed on StrStr.
    ASSERT_EQ(String.find(Row.Search), Row.Expected);
    const CHAR16 *Found = StrStr(Row.String, Row.Search);
    // The result must point into the caller's own string, so addresses are compared, not
    // characters.
    EXPECT_EQ(Found, Row.Expected == kNotFound ? nullptr : Row.String + Row.Expected);
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

}  // namespace
