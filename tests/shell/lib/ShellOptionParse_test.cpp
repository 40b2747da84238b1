// The option parser against tables of command lines, and the number readers against tables of
// texts.
#include "shell/lib/ShellOptionParse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellNumberText.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/shell/lib/FakeShell.h"

namespace {

using kest::test::ShellLibTest;

// One row for each way an option can take its value, read up to the row with a null name, because
// the parser gets no row count. "-s" and "-sfo" are both here so that the cases can show a word
// matching "-sfo" without also counting as "-s".
constexpr OPTION_TABLE_ENTRY kTable[] = {
    {u"-a", OptionPrefixed},  {u"-n", OptionValue}, {u"-s", OptionDashValue},
    {u"-t", OptionTwoValues}, {u"-r", OptionRest},  {u"-f", OptionFlag},
    {u"-sfo", OptionFlag},    {nullptr, OptionEnd},
};
// -s as a plain value option, as a command without time values would have it.
constexpr OPTION_TABLE_ENTRY kPlainValueTable[] = {{u"-s", OptionValue}, {nullptr, OptionEnd}};

// One question to the parsed list. An absent option and a present one without a value both answer
// NULL, so Present is what tells the two apart.
struct Lookup {
  const char16_t *Key;
  bool Present;
  // nullopt: the value is NULL.
  std::optional<std::u16string> Value;
};

// One command line with its expected outcome. Problem is compared only when Status is an error,
// Lookups and Positionals only when it is not, so a failing row leaves those two empty.
struct ParseCase {
  const char *Name;
  const OPTION_TABLE_ENTRY *Table;
  std::u16string Line;
  // When set, a word such as "-5" counts as a value or a positional word, not as an unknown
  // option.
  bool AllowNumbers;
  EFI_STATUS Status;
  std::u16string Problem;
  std::vector<Lookup> Lookups;
  // Every positional word from position 0 on.
  std::vector<std::u16string> Positionals;
};

// Cuts at each single space, so two spaces in a row would give an empty word and an empty line
// gives one empty word. A table line therefore separates its words with exactly one space and
// cannot hold a word with a space in it.
std::vector<std::u16string> Words(const std::u16string &Line) {
  std::vector<std::u16string> Result;
  size_t Start = 0;
  while (Start <= Line.size()) {
    size_t End = Line.find(u' ', Start);
    // The last word has no space behind it. Setting End to the size makes the next Start one past
    // the size, which ends the loop.
    if (End == std::u16string::npos) {
      End = Line.size();
    }
    Result.push_back(Line.substr(Start, End - Start));
    Start = End + 1;
  }
  return Result;
}

// A prefixed option hands back what is glued to it: "-ahs" gives "hs", and "-a" alone gives an
// empty text, not NULL. Value options take the next word unless it is an option itself. In "cmd -r
// a b -f c" the rest option joins "a" and "b" with one space, "-f" ends it, and "c" becomes the
// second positional word. Option names match in either case, except that "-b" is accepted without
// a table row and "-B" is not. A caret before '-', '+' or '/' makes the word positional and is
// dropped there, but stays in an option's value.
const ParseCase kParseCases[] = {
    {"PrefixedAlone", kTable, u"ls -a", false, EFI_SUCCESS, u"", {{u"-a", true, u""}}, {u"ls"}},
    {"PrefixedGlued", kTable, u"ls -ahs", false, EFI_SUCCESS, u"", {{u"-a", true, u"hs"}}, {u"ls"}},
    {"PrefixedOtherCase",
     kTable,
     u"ls -AHS",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-a", true, u"HS"}, {u"-A", true, u"HS"}},
     {u"ls"}},
    {"ValueTwiceLaterWins",
     kTable,
     u"cmd -n 5 -n 6",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-n", true, u"6"}},
     {u"cmd"}},
    {"ValueMissingAtEnd",
     kTable,
     u"cmd -n",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-n", true, std::nullopt}},
     {u"cmd"}},
    {"ValueEndedByOption",
     kTable,
     u"cmd -n -f",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-n", true, std::nullopt}, {u"-f", true, std::nullopt}},
     {u"cmd"}},
    {"ValueKeepsCaret",
     kTable,
     u"cmd -n ^-x",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-n", true, u"^-x"}},
     {u"cmd"}},
    {"ValueNegativeNumber",
     kTable,
     u"cmd -n -5",
     true,
     EFI_SUCCESS,
     u"",
     {{u"-n", true, u"-5"}},
     {u"cmd"}},
    {"UnknownOption", kTable, u"cmd -x", false, EFI_VOLUME_CORRUPTED, u"-x", {}, {}},
    {"CaretMakesPositional",
     kTable,
     u"cmd ^-x ^+y ^/z ^w",
     false,
     EFI_SUCCESS,
     u"",
     {},
     {u"cmd", u"-x", u"+y", u"/z", u"^w"}},
    {"NumberAllowed", kTable, u"echo -5", true, EFI_SUCCESS, u"", {}, {u"echo", u"-5"}},
    {"NumberRefused", kTable, u"echo -5", false, EFI_VOLUME_CORRUPTED, u"-5", {}, {}},
    {"SlashAlwaysOption", kTable, u"cmd /x", true, EFI_VOLUME_CORRUPTED, u"/x", {}, {}},
    {"DashValueTime",
     kTable,
     u"timezone -s -08:00",
     true,
     EFI_SUCCESS,
     u"",
     {{u"-s", true, u"-08:00"}},
     {u"timezone"}},
    {"PlainValueRefusesTime",
     kPlainValueTable,
     u"timezone -s -08:00",
     true,
     EFI_VOLUME_CORRUPTED,
     u"-08:00",
     {},
     {}},
    {"RestCollectsAll",
     kTable,
     u"cmd -r a b c",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-r", true, u"a b c"}},
     {u"cmd"}},
    {"RestEndsAtTableWord",
     kTable,
     u"cmd -r a b -f c",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-r", true, u"a b"}, {u"-f", true, std::nullopt}},
     {u"cmd", u"c"}},
    {"RestUnknownOptionFails", kTable, u"cmd -r a -x", false, EFI_VOLUME_CORRUPTED, u"-x", {}, {}},
    {"TwoValuesThenPositional",
     kTable,
     u"cmd -t x y z",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-t", true, u"x y"}},
     {u"cmd", u"z"}},
    {"WholeWordNotPrefix",
     kTable,
     u"cmd -sfo -SFO",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-sfo", true, std::nullopt}, {u"-s", false, std::nullopt}},
     {u"cmd"}},
    {"FlagCaseInsensitive",
     kTable,
     u"cmd -F",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-f", true, std::nullopt}},
     {u"cmd"}},
    {"AlwaysAccepted",
     kTable,
     u"cmd -? -b",
     false,
     EFI_SUCCESS,
     u"",
     {{u"-?", true, std::nullopt}, {u"-b", true, std::nullopt}},
     {u"cmd"}},
    {"UpperBNotAccepted", kTable, u"cmd -B", false, EFI_VOLUME_CORRUPTED, u"-B", {}, {}},
    {"Positionals",
     kTable,
     u"cmd a b",
     false,
     EFI_SUCCESS,
     u"",
     {{u"a", false, std::nullopt}},
     {u"cmd", u"a", u"b"}},
};

// Adds nothing to the shared fixture, which supplies Host and Shell; it only gives these tests a
// suite name of their own.
class OptionParseTest : public ShellLibTest {};

TEST_F(OptionParseTest, LinesParseAsTheTableSays) {
  for (const ParseCase &Case : kParseCases) {
    SCOPED_TRACE(Case.Name);
    // Taken before the parse, so that the comparison at the end of the round shows any pool block
    // that neither the list nor the problem word gave back.
    UINTN PoolBefore = Host.Memory.PoolBytesInUse();
    std::vector<std::u16string> Line = Words(Case.Line);
    std::vector<CHAR16 *> Argv;
    // The loop variable has to be a reference: Argv keeps pointers into the strings of Line, and a
    // copy would be gone after its round. Line must not change while Argv is in use.
    for (std::u16string &Word : Line) {
      Argv.push_back(Word.data());
    }
    PARSED_OPTION_LIST *List = nullptr;
    CHAR16 *Problem = nullptr;
    // An ASSERT that fails leaves the whole test, so the remaining rows do not run after it.
    ASSERT_EQ(ShellOptionParseWorker(Case.Table, &List, &Problem, FALSE, Argv.data(), Argv.size(),
                                     Case.AllowNumbers),
              Case.Status);
    // A failed parse hands out no list, but it does hand out the offending word as a pool copy
    // that the caller has to free.
    if (EFI_ERROR(Case.Status)) {
      EXPECT_EQ(List, nullptr);
      ASSERT_NE(Problem, nullptr);
      EXPECT_EQ(std::u16string(Problem), Case.Problem);
      FreePool(Problem);
    } else {
      EXPECT_EQ(Problem, nullptr);
      for (const Lookup &Check : Case.Lookups) {
        // Narrows the key character by character for the trace, which works because the keys are
        // plain ASCII.
        SCOPED_TRACE(
            std::string(Check.Key, Check.Key + std::char_traits<char16_t>::length(Check.Key)));
        EXPECT_EQ(ShellOptionIsPresent(List, Check.Key), Check.Present);
        const CHAR16 *Value = ShellOptionValue(List, Check.Key);
        // Tests whether the row expects a value at all. An expected empty text still takes this
        // branch, so "" and NULL are kept apart.
        if (Check.Value) {
          ASSERT_NE(Value, nullptr);
          EXPECT_EQ(std::u16string(Value), *Check.Value);
        } else {
          EXPECT_EQ(Value, nullptr);
        }
      }
      EXPECT_EQ(ShellOptionPositionalCount(List), Case.Positionals.size());
      for (size_t Index = 0; Index < Case.Positionals.size(); Index++) {
        const CHAR16 *Word = ShellOptionPositional(List, Index);
        ASSERT_NE(Word, nullptr) << Index;
        EXPECT_EQ(std::u16string(Word), Case.Positionals[Index]);
      }
      // The position just past the last word must answer NULL, so a caller can walk the words
      // without asking for the count.
      EXPECT_EQ(ShellOptionPositional(List, Case.Positionals.size()), nullptr);
    }
    // Shared by both branches: after an error List is NULL, which the free function accepts.
    ShellOptionListFree(List);
    EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);
  }
}

TEST_F(OptionParseTest, ParseReadsTheRunningCommandAndMinusBTurnsThePageBreakOn) {
  // ShellOptionParse gets no words from its caller but takes the running command's arguments, so
  // they are set first. "cmd" is position 0, which puts "x" at position 1.
  Shell->SetArguments({u"cmd", u"-f", u"x"});
  PARSED_OPTION_LIST *List = nullptr;
  CHAR16 *Problem = nullptr;
  ASSERT_EQ(ShellOptionParse(kTable, &List, &Problem, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(ShellOptionIsPresent(List, u"-f"));
  EXPECT_EQ(std::u16string(ShellOptionPositional(List, 1)), u"x");
  EXPECT_EQ(Shell->PageBreaksEnabled, 0u);
  ShellOptionListFree(List);

  // "-b" has no row in kTable. It is accepted all the same, and parsing it switches the page break
  // on.
  Shell->SetArguments({u"cmd", u"-b"});
  ASSERT_EQ(ShellOptionParse(kTable, &List, &Problem, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Shell->PageBreaksEnabled, 1u);
  ShellOptionListFree(List);

  // The worker leaves the page break alone when asked to.
  CHAR16 Minus[] = u"-b";
  // No command name leads this array. The worker treats the first word like any other, so an
  // option may stand there.
  CHAR16 *Argv[] = {Minus};
  ASSERT_EQ(ShellOptionParseWorker(kTable, &List, &Problem, FALSE, Argv, 1, FALSE), EFI_SUCCESS);
  // Still the 1 left by the ShellOptionParse call above; the worker has not added to it.
  EXPECT_EQ(Shell->PageBreaksEnabled, 1u);
  ShellOptionListFree(List);

  Shell->SetArguments({});
  // With no arguments the parse succeeds and stores NULL. Starting from another value proves that
  // the call wrote it, and there is no list to free afterwards.
  List = (PARSED_OPTION_LIST *)&Problem;  // anything but NULL
  ASSERT_EQ(ShellOptionParse(kTable, &List, &Problem, FALSE), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
}

TEST_F(OptionParseTest, NullWordsTakeNoPositionAndQueriesAcceptNullLists) {
  CHAR16 Command[] = u"cmd";
  CHAR16 Word[] = u"w";
  // Three entries but two positions: "cmd" is 0, the null entry is skipped, and "w" is 1, not 2.
  CHAR16 *Argv[] = {Command, nullptr, Word};
  PARSED_OPTION_LIST *List = nullptr;
  CHAR16 *Problem = nullptr;
  ASSERT_EQ(ShellOptionParseWorker(kTable, &List, &Problem, FALSE, Argv, 3, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(ShellOptionPositional(List, 1)), u"w");
  EXPECT_EQ(ShellOptionPositionalCount(List), 2u);
  ShellOptionListFree(List);

  // A NULL list is what a parse without arguments returns, so the queries answer as for an empty
  // list: not present, no value, no word, a count of 0.
  EXPECT_FALSE(ShellOptionIsPresent(nullptr, u"-f"));
  EXPECT_EQ(ShellOptionValue(nullptr, u"-f"), nullptr);
  EXPECT_EQ(ShellOptionPositional(nullptr, 0), nullptr);
  EXPECT_EQ(ShellOptionPositionalCount(nullptr), 0u);
  ShellOptionListFree(nullptr);
}

TEST_F(OptionParseTest, RunningOutOfPoolFreesEverythingAndSaysSo) {
  // The arena cannot be made to fail, so the pool is used up first.
  std::vector<VOID *> Hog;
  VOID *Block = nullptr;
  // Blocks of 1 MiB use up most of the pool in few calls. The 64-byte blocks of the next loop then
  // fill the gaps that are too small for a large one.
  while (Host.BootServices()->AllocatePool(EfiBootServicesData, 1 << 20, &Block) == EFI_SUCCESS) {
    Hog.push_back(Block);
  }
  while (Host.BootServices()->AllocatePool(EfiBootServicesData, 64, &Block) == EFI_SUCCESS) {
    Hog.push_back(Block);
  }
  CHAR16 Command[] = u"cmd";
  CHAR16 *Argv[] = {Command};
  PARSED_OPTION_LIST *List = nullptr;
  CHAR16 *Problem = nullptr;
  // One plain word is enough, since even a list for "cmd" needs pool memory. The status must name
  // the shortage, and List must stay NULL because the caller has nothing to free.
  EXPECT_EQ(ShellOptionParseWorker(kTable, &List, &Problem, FALSE, Argv, 1, FALSE),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(List, nullptr);
  // Gives the pool back block by block before the fixture is torn down.
  for (VOID *Taken : Hog) {
    (VOID) Host.BootServices()->FreePool(Taken);
  }
}

// Value is compared only when Status is EFI_SUCCESS; the failing rows hold 0 there as a filler.
struct NumberCase {
  const char16_t *Text;
  bool ForceHex;
  bool StopAtSpace;
  EFI_STATUS Status;
  UINT64 Value;
};

// A hex digit is enough to make a text hexadecimal: "10" is 10, but "1F" is 31 without any prefix,
// and ForceHex turns "10" into 16. The largest value is 18446744073709551615, or sixteen F digits;
// one more, or a seventeenth F, overflows and gives EFI_DEVICE_ERROR, while malformed and negative
// texts give EFI_INVALID_PARAMETER. With StopAtSpace "12 34" ends at the space and gives 12;
// without it the space is an error. "0x" alone reads as 0, but "0x 5" fails.
constexpr NumberCase kNumberCases[] = {
    {u"0x10", false, false, EFI_SUCCESS, 16},
    {u"10", false, false, EFI_SUCCESS, 10},
    {u"10", true, false, EFI_SUCCESS, 16},
    {u"1F", false, false, EFI_SUCCESS, 31},
    {u"0X1f", false, false, EFI_SUCCESS, 31},
    {u"0x", false, false, EFI_SUCCESS, 0},
    {u"000", false, false, EFI_SUCCESS, 0},
    {u"-5", false, false, EFI_INVALID_PARAMETER, 0},
    {u" -1", false, false, EFI_INVALID_PARAMETER, 0},
    {u"-0x10", false, false, EFI_INVALID_PARAMETER, 0},
    {u"18446744073709551615", false, false, EFI_SUCCESS, ~0ULL},
    {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
    {u"FFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, ~0ULL},
    {u"FFFFFFFFFFFFFFFFF", false, false, EFI_DEVICE_ERROR, 0},
    {u"0x 5", false, true, EFI_INVALID_PARAMETER, 0},
    {u"12 34", false, true, EFI_SUCCESS, 12},
    {u"12 34", false, false, EFI_INVALID_PARAMETER, 0},
    {u" 7", false, true, EFI_SUCCESS, 7},
    {u"x1", false, false, EFI_INVALID_PARAMETER, 0},
    {u"1x", false, false, EFI_INVALID_PARAMETER, 0},
    {u"xyz", false, false, EFI_INVALID_PARAMETER, 0},
    {u"G", true, false, EFI_INVALID_PARAMETER, 0},
    {u"", false, false, EFI_INVALID_PARAMETER, 0},
    {u"-", false, false, EFI_INVALID_PARAMETER, 0},
};

TEST_F(OptionParseTest, TextsConvertToNumbersAsTheTableSays) {
  for (const NumberCase &Case : kNumberCases) {
    std::u16string Text = Case.Text;
    SCOPED_TRACE(std::string(Text.begin(), Text.end()) + (Case.ForceHex ? " hex" : "") +
                 (Case.StopAtSpace ? " stop" : ""));
    // No row expects this number, so a success that stored nothing would show up in the
    // comparison.
    UINT64 Value = 0xDEAD;
    EXPECT_EQ(ShellTextToUint64(Case.Text, &Value, Case.ForceHex, Case.StopAtSpace), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Value, Case.Value);
      // A good number with no place to store it is an error of its own, checked only for texts
      // known to convert.
      EXPECT_EQ(ShellTextToUint64(Case.Text, nullptr, Case.ForceHex, Case.StopAtSpace),
                EFI_NOT_FOUND);
    }
  }
  // This form has no status. It stops at a space, reads "abc" as hexadecimal, and reports failure
  // as all ones, for "xyz" as well as for the negative "-5".
  EXPECT_EQ(ShellTextToUintn(u"12 34"), 12u);
  EXPECT_EQ(ShellTextToUintn(u"abc"), 0xABCu);
  EXPECT_EQ(ShellTextToUintn(u"xyz"), ~(UINTN)0);
  EXPECT_TRUE(ShellTextIsNumber(u"abc", FALSE));
  EXPECT_FALSE(ShellTextIsNumber(u"xyz", FALSE));
  // Twenty nines are all digits but exceed 64 bits, so the text does not count as a number.
  EXPECT_FALSE(ShellTextIsNumber(u"99999999999999999999", FALSE));
  // Negative numbers are numbers to the comparisons, which negate the magnitude themselves.
  EXPECT_TRUE(ShellTextIsNumber(u"-5", FALSE));
  EXPECT_FALSE(ShellTextIsNumber(u"-", FALSE));
  EXPECT_EQ(ShellTextToUintn(u"-5"), ~(UINTN)0);
  // The last argument admits time values: it alone decides whether the colon in "-08:00" is
  // accepted.
  EXPECT_TRUE(ShellTextIsHexOrDecimal(u"-08:00", FALSE, FALSE, TRUE));
  EXPECT_FALSE(ShellTextIsHexOrDecimal(u"-08:00", FALSE, FALSE, FALSE));
  EXPECT_FALSE(ShellTextIsHexOrDecimal(nullptr, FALSE, FALSE, FALSE));
  EXPECT_TRUE(IsHexDigitChar(u'f') && IsHexDigitChar(u'F') && IsHexDigitChar(u'0'));
  EXPECT_FALSE(IsHexDigitChar(u'g') || IsHexDigitChar(u'G') || IsHexDigitChar(u' '));
}

TEST_F(OptionParseTest, OptionWordTest) {
  // The second argument lets signed numbers pass as ordinary words, and the third does the same
  // for times such as "-1:30". A leading '/' makes an option even before a digit, and a dash that
  // is not the first character does not count.
  EXPECT_TRUE(ShellIsOptionWord(u"-x", TRUE, FALSE));
  EXPECT_FALSE(ShellIsOptionWord(u"-5", TRUE, FALSE));
  EXPECT_FALSE(ShellIsOptionWord(u"+0x1F", TRUE, FALSE));
  EXPECT_TRUE(ShellIsOptionWord(u"-5", FALSE, FALSE));
  EXPECT_TRUE(ShellIsOptionWord(u"/5", TRUE, FALSE));
  EXPECT_FALSE(ShellIsOptionWord(u"x-", TRUE, FALSE));
  EXPECT_FALSE(ShellIsOptionWord(u"-1:30", TRUE, TRUE));
  EXPECT_TRUE(ShellIsOptionWord(u"-1:30", TRUE, FALSE));
}

}  // namespace
