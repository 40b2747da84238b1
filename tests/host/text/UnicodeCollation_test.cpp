// The English Unicode collation 2: wildcard matching against Python's fnmatch, comparison, case
// mapping and FAT names, through the protocol's members.
#include "host/text/UnicodeCollation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kest::text::UnicodeCollation;

struct MatchCase {
  const char16_t *String;
  const char16_t *Pattern;
  bool Expected;
};

// Python's fnmatch.fnmatchcase over both sides lower-cased, made at build time.
constexpr MatchCase kMatchCases[] = {
#include "MetaiMatchCases.inc"
};

// Used for failure messages. Characters outside ASCII show as '#', so two different strings may
// print alike.
std::string Narrow(const char16_t *Text) {
  std::string Result;
  for (; *Text != 0; Text++) {
    Result += *Text < 0x80 ? char(*Text) : '#';
  }
  return Result;
}

class CollationTest : public testing::Test {
 protected:
  UnicodeCollation Collation;
  // Taken from Collation, which therefore has to be declared before it.
  EFI_UNICODE_COLLATION_PROTOCOL *Protocol = Collation.Protocol();
};

TEST_F(CollationTest, MetaiMatchAgreesWithFnmatchIgnoringCase) {
  for (const auto &Case : kMatchCases) {
    // The protocol's members take writable pointers, so the literals are copied into strings
    // first.
    std::u16string String = Case.String, Pattern = Case.Pattern;
    EXPECT_EQ(Protocol->MetaiMatch(Protocol, String.data(), Pattern.data()) != FALSE, Case.Expected)
        << "\"" << Narrow(Case.String) << "\" against \"" << Narrow(Case.Pattern) << "\"";
  }
}

TEST_F(CollationTest, StriCollOrdersByFoldedCharacters) {
  struct Case {
    const char16_t *First;
    const char16_t *Second;
    int Sign;
  };
  constexpr Case kCases[] = {
      {u"abc", u"ABC", 0}, {u"FS0:", u"fs0:", 0}, {u"abc", u"abd", -1}, {u"abd", u"ABC", 1},
      {u"ab", u"abc", -1}, {u"abc", u"ab", 1},    {u"", u"", 0},        {u"\u00E9", u"\u00C9", 0},
      {u"a_", u"A[", 1},  // "_" sorts after "[" once "a" is folded to "A"
  };
  for (const auto &Row : kCases) {
    std::u16string First = Row.First, Second = Row.Second;
    INTN Result = Protocol->StriColl(Protocol, First.data(), Second.data());
    // The size of the result is not fixed, so it is reduced to its sign: a result of 32 becomes 1,
    // and -5 becomes -1.
    EXPECT_EQ((Result > 0) - (Result < 0), Row.Sign)
        << Narrow(Row.First) << " vs " << Narrow(Row.Second);
  }
}

TEST_F(CollationTest, StrLwrAndStrUprMapAsciiAndLatin1LettersOnly) {
  // U+00D7 and U+00F7 lie 0x20 apart like a letter and its other case, but they are signs and must
  // stay as they are. U+00C9 and U+00E9 are such a pair and must change.
  std::u16string Text = u"Boot\u00C9\u00E9\u00D7\u00F7[x]_1";
  Protocol->StrUpr(Protocol, Text.data());
  EXPECT_EQ(Text, u"BOOT\u00C9\u00C9\u00D7\u00F7[X]_1");
  // Works on the upper-cased text, so both accented letters end as U+00E9, whichever case they had
  // at first.
  Protocol->StrLwr(Protocol, Text.data());
  EXPECT_EQ(Text, u"boot\u00E9\u00E9\u00D7\u00F7[x]_1");
}

TEST_F(CollationTest, FatNamesConvertBothWays) {
  char Fat[12];
  // The filler makes visible which bytes the call writes.
  std::memset(Fat, 'X', sizeof(Fat));
  std::u16string Name = u"Boot x64.efi";
  EXPECT_FALSE(Protocol->StrToFat(Protocol, Name.data(), sizeof(Fat), Fat));
  // The space and the period are left out, not replaced, so the call still returns FALSE and the
  // name closes up.
  EXPECT_STREQ(Fat, "BOOTX64EFI");

  std::u16string Refused = u"a*b+\u0100";
  std::memset(Fat, 'X', sizeof(Fat));
  // TRUE reports that at least one character was replaced. '*', '+' and U+0100 each become '_',
  // while the letters are upper-cased.
  EXPECT_TRUE(Protocol->StrToFat(Protocol, Refused.data(), sizeof(Fat), Fat));
  EXPECT_STREQ(Fat, "A_B__");

  // A full buffer gets no NUL; nothing past FatSize is written.
  std::memset(Fat, 'X', sizeof(Fat));
  std::u16string Long = u"abcdefghijk";
  EXPECT_FALSE(Protocol->StrToFat(Protocol, Long.data(), 8, Fat));
  // Compares nine bytes: the eight converted ones and the untouched filler after them.
  EXPECT_EQ(std::string(Fat, 9), "ABCDEFGHX");

  // FatToStr stops at FatSize or a NUL, whichever comes first.
  char Padded[] = {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'};
  CHAR16 String[16];
  // The size 8 ends the copy before "TXT". The array has no NUL, so the size is the one limit
  // here. Trailing spaces are kept.
  Protocol->FatToStr(Protocol, 8, Padded, String);
  EXPECT_EQ(std::u16string(String), u"README  ");
  char Short[] = "EFI\0JUNK";
  // The size is 9, yet the copy ends at the NUL after three characters.
  Protocol->FatToStr(Protocol, sizeof(Short), Short, String);
  EXPECT_EQ(std::u16string(String), u"EFI");
}

TEST_F(CollationTest, LanguagesAreThoseGiven) {
  EXPECT_STREQ(Protocol->SupportedLanguages, "en");
  // The language list is passed on as given; without an argument it is "en", as checked above.
  UnicodeCollation French("fr;fr-FR");
  EXPECT_STREQ(French.Protocol()->SupportedLanguages, "fr;fr-FR");
}

}  // namespace
