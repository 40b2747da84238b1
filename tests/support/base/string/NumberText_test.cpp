// Decimal and hexadecimal text: the end-pointer rules, overflow, the argument checks, and
// generated texts against glibc strtoull where the two agree.
#include "support/base/string/NumberText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "support/base/string/SafeString.h"

namespace {

using kest::vm::TheMachine;

constexpr UINT64 Max = 0xFFFFFFFFFFFFFFFFULL;
constexpr UINT64 Untouched = 0x5A5A5A5A5A5A5A5AULL;

class NumberTextTest : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(TheMachine().Debug.Output(), "");
    EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 0u);
  }
};

std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

struct Result {
  RETURN_STATUS Status;
  UINT64 Value;
  size_t End;  // characters from the start to where EndPointer points
};

Result AsciiDecimal(const std::string &Text) {
  UINTN Value = Untouched;
  const CHAR8 *End = nullptr;
  RETURN_STATUS Status = AsciiStrDecimalToUintnS(Text.c_str(), &End, &Value);
  return {Status, Value, End == nullptr ? SIZE_MAX : (size_t)(End - Text.c_str())};
}

Result WideDecimal(const std::string &Text) {
  std::u16string String = Wide(Text);
  UINTN Value = Untouched;
  const CHAR16 *End = nullptr;
  RETURN_STATUS Status = StrDecimalToUintnS(String.c_str(), &End, &Value);
  return {Status, Value, End == nullptr ? SIZE_MAX : (size_t)(End - String.c_str())};
}

Result AsciiHex(const std::string &Text) {
  UINTN Value = Untouched;
  const CHAR8 *End = nullptr;
  RETURN_STATUS Status = AsciiStrHexToUintnS(Text.c_str(), &End, &Value);
  return {Status, Value, End == nullptr ? SIZE_MAX : (size_t)(End - Text.c_str())};
}

Result WideHex(const std::string &Text) {
  std::u16string String = Wide(Text);
  UINTN Value = Untouched;
  const CHAR16 *End = nullptr;
  RETURN_STATUS Status = InternalStrHexToUintnS(String.c_str(), &End, &Value);
  return {Status, Value, End == nullptr ? SIZE_MAX : (size_t)(End - String.c_str())};
}

struct Row {
  const char *Text;
  RETURN_STATUS Status;
  UINT64 Value;
  size_t End;
};

constexpr Row DecimalRows[] = {
    {"  007z", RETURN_SUCCESS, 7, 5},
    {"42", RETURN_SUCCESS, 42, 2},
    {"18446744073709551615", RETURN_SUCCESS, Max, 20},
    // 2^64: the end stays at the digit that overflowed.
    {"18446744073709551616", RETURN_UNSUPPORTED, Max, 19},
    {"99999999999999999999", RETURN_UNSUPPORTED, Max, 19},
    {"184467440737095516150", RETURN_UNSUPPORTED, Max, 20},
    // Zeros are skipped before counting, so many of them do not overflow.
    {"000000000000000000000000000042", RETURN_SUCCESS, 42, 30},
    // Without digits: 0 and success, the end past what was skipped.
    {"", RETURN_SUCCESS, 0, 0},
    {"abc", RETURN_SUCCESS, 0, 0},
    {" \t ", RETURN_SUCCESS, 0, 3},
    {" \t00", RETURN_SUCCESS, 0, 4},
    {"  00abc", RETURN_SUCCESS, 0, 4},
    {"0x10", RETURN_SUCCESS, 0, 1},
    // Only blanks and tabs are skipped, and there is no sign.
    {"\n5", RETURN_SUCCESS, 0, 0},
    {"-5", RETURN_SUCCESS, 0, 0},
    {"+5", RETURN_SUCCESS, 0, 0},
    {"12 34", RETURN_SUCCESS, 12, 2},
};

constexpr Row HexRows[] = {
    {"0x1F", RETURN_SUCCESS, 31, 4},
    {"1f", RETURN_SUCCESS, 31, 2},
    {" \t0X1f", RETURN_SUCCESS, 31, 6},
    // "x" without a zero before it is text without a number: the end stays at the start.
    {"x1F", RETURN_SUCCESS, 0, 0},
    {"  X1F", RETURN_SUCCESS, 0, 0},
    // Any run of zeros may stand before the "x".
    {"00x1F", RETURN_SUCCESS, 31, 5},
    {"0x", RETURN_SUCCESS, 0, 2},
    {"0xg", RETURN_SUCCESS, 0, 2},
    {"0x0x1", RETURN_SUCCESS, 0, 3},
    {"1x", RETURN_SUCCESS, 1, 1},
    {"\tabcdef", RETURN_SUCCESS, 0xABCDEF, 7},
    {"AbCdEf", RETURN_SUCCESS, 0xABCDEF, 6},
    {"FFFFFFFFFFFFFFFF", RETURN_SUCCESS, Max, 16},
    {"0x00000000000000000000000001", RETURN_SUCCESS, 1, 28},
    // Overflow leaves the end at the start.
    {"10000000000000000", RETURN_UNSUPPORTED, Max, 0},
    {" 0x1FFFFFFFFFFFFFFFF", RETURN_UNSUPPORTED, Max, 0},
    {"", RETURN_SUCCESS, 0, 0},
    {"g", RETURN_SUCCESS, 0, 0},
    {"  ", RETURN_SUCCESS, 0, 2},
};

void ExpectResult(const Result &Got, const Row &Want, bool HasEnd) {
  EXPECT_EQ(Got.Status, Want.Status);
  EXPECT_EQ(Got.Value, Want.Value);
  if (HasEnd) {
    EXPECT_EQ(Got.End, Want.End);
  }
}

TEST_F(NumberTextTest, DecimalTable) {
  for (const Row &R : DecimalRows) {
    SCOPED_TRACE(std::string("text \"") + R.Text + "\"");
    ExpectResult(AsciiDecimal(R.Text), R, true);
    ExpectResult(WideDecimal(R.Text), R, true);
  }
}

TEST_F(NumberTextTest, HexTable) {
  for (const Row &R : HexRows) {
    SCOPED_TRACE(std::string("text \"") + R.Text + "\"");
    ExpectResult(AsciiHex(R.Text), R, true);
    ExpectResult(WideHex(R.Text), R, true);
    UINT64 Value = Untouched;
    EXPECT_EQ(AsciiStrHexToUint64S(R.Text, &Value), R.Status);
    EXPECT_EQ(Value, R.Value);
    std::u16string String = Wide(R.Text);
    Value = Untouched;
    EXPECT_EQ(StrHexToUint64S(String.c_str(), &Value), R.Status);
    EXPECT_EQ(Value, R.Value);
  }
}

// Texts of the form blanks, digits, tail, on which the conversions and strtoull are meant to
// agree: the same value, overflow as ERANGE, and (without overflow) the same end.
std::vector<std::string> GeneratedTexts(bool Hex, unsigned Count) {
  std::mt19937 Random(Hex ? 16 : 10);
  const std::string Digits = Hex ? "000123456789abcdefABCDEF" : "0000123456789";
  const std::vector<std::string> Tails = {"", "g", " 1", "x", ":", "z9", "."};
  std::vector<std::string> Texts;
  while (Texts.size() < Count) {
    std::string Text;
    for (unsigned Blank = Random() % 3; Blank > 0; Blank--) {
      Text += Random() % 2 ? ' ' : '\t';
    }
    bool Prefixed = Hex && Random() % 3 == 0;
    if (Prefixed) {
      Text += Random() % 2 ? "0x" : "0X";
    }
    std::string Number;
    for (unsigned Length = 1 + Random() % 24; Length > 0; Length--) {
      Number += Digits[Random() % Digits.size()];
    }
    const std::string &Tail = Tails[Random() % Tails.size()];
    // strtoull reads "0x" only as a prefix followed by a digit, and never after several zeros.
    if (Hex && !Prefixed && Number.find_first_not_of('0') == std::string::npos &&
        Tail.rfind('x', 0) == 0) {
      continue;
    }
    Texts.push_back(Text + Number + Tail);
  }
  return Texts;
}

void CompareWithStrtoull(const std::string &Text, int Base, const Result &Got) {
  SCOPED_TRACE("text \"" + Text + "\"");
  errno = 0;
  char *End = nullptr;
  unsigned long long Reference = std::strtoull(Text.c_str(), &End, Base);
  bool Overflow = errno == ERANGE;
  EXPECT_EQ(Got.Value, Reference);
  EXPECT_EQ(Got.Status, Overflow ? RETURN_UNSUPPORTED : RETURN_SUCCESS);
  if (!Overflow) {
    EXPECT_EQ(Got.End, (size_t)(End - Text.c_str()));
  }
}

TEST_F(NumberTextTest, DecimalAgreesWithStrtoull) {
  for (const std::string &Text : GeneratedTexts(false, 3000)) {
    CompareWithStrtoull(Text, 10, AsciiDecimal(Text));
    CompareWithStrtoull(Text, 10, WideDecimal(Text));
  }
}

TEST_F(NumberTextTest, HexAgreesWithStrtoull) {
  for (const std::string &Text : GeneratedTexts(true, 3000)) {
    CompareWithStrtoull(Text, 16, AsciiHex(Text));
    CompareWithStrtoull(Text, 16, WideHex(Text));
  }
}

// A null string, a string over the limit and (mended) a null result are refused before
// anything is written; the end pointer stays as it was.
TEST_F(NumberTextTest, RefusedArgumentsWriteNothing) {
  std::string Long(ASCII_RSIZE_MAX + 1, '1');
  std::u16string WideLong(RSIZE_MAX + 1, u'1');
  std::string AtLimit(ASCII_RSIZE_MAX, '0');
  std::u16string WideAtLimit(RSIZE_MAX, u'0');
  const CHAR8 Sentinel[] = "sentinel";
  const CHAR16 WideSentinel[] = u"sentinel";

  struct Case {
    const char *Name;
    using Converter = RETURN_STATUS (*)(const std::string &, const std::u16string &, const CHAR8 **,
                                        const CHAR16 **, UINTN *);
    [[nodiscard]] Converter Call;
  };
  const Case Cases[] = {
      {"StrDecimalToUintnS",
       [](const std::string &, const std::u16string &W, const CHAR8 **, const CHAR16 **E,
          UINTN *D) { return StrDecimalToUintnS(W.empty() ? nullptr : W.c_str(), E, D); }},
      {"AsciiStrDecimalToUintnS",
       [](const std::string &A, const std::u16string &, const CHAR8 **E, const CHAR16 **,
          UINTN *D) { return AsciiStrDecimalToUintnS(A.empty() ? nullptr : A.c_str(), E, D); }},
      {"AsciiStrHexToUintnS",
       [](const std::string &A, const std::u16string &, const CHAR8 **E, const CHAR16 **,
          UINTN *D) { return AsciiStrHexToUintnS(A.empty() ? nullptr : A.c_str(), E, D); }},
      {"InternalStrHexToUintnS",
       [](const std::string &, const std::u16string &W, const CHAR8 **, const CHAR16 **E,
          UINTN *D) { return InternalStrHexToUintnS(W.empty() ? nullptr : W.c_str(), E, D); }},
      {"StrHexToUint64S",
       [](const std::string &, const std::u16string &W, const CHAR8 **, const CHAR16 **, UINTN *D) {
         return StrHexToUint64S(W.empty() ? nullptr : W.c_str(), D);
       }},
      {"AsciiStrHexToUint64S",
       [](const std::string &A, const std::u16string &, const CHAR8 **, const CHAR16 **, UINTN *D) {
         return AsciiStrHexToUint64S(A.empty() ? nullptr : A.c_str(), D);
       }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    UINTN Value = Untouched;
    const CHAR8 *End = Sentinel;
    const CHAR16 *WideEnd = WideSentinel;
    EXPECT_EQ(C.Call("", u"", &End, &WideEnd, &Value), RETURN_INVALID_PARAMETER);
    EXPECT_EQ(C.Call(Long, WideLong, &End, &WideEnd, &Value), RETURN_INVALID_PARAMETER);
    EXPECT_EQ(C.Call("1", u"1", &End, &WideEnd, nullptr), RETURN_INVALID_PARAMETER);
    EXPECT_EQ(Value, Untouched);
    EXPECT_EQ(End, Sentinel);
    EXPECT_EQ(WideEnd, WideSentinel);
    // The longest string accepted.
    EXPECT_EQ(C.Call(AtLimit, WideAtLimit, &End, &WideEnd, &Value), RETURN_SUCCESS);
    EXPECT_EQ(Value, 0u);
  }
}

// The end pointer is optional.
TEST_F(NumberTextTest, EndPointerIsOptional) {
  UINTN Value = 0;
  EXPECT_EQ(StrDecimalToUintnS(u"12", nullptr, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 12u);
  EXPECT_EQ(AsciiStrDecimalToUintnS("99999999999999999999", nullptr, &Value), RETURN_UNSUPPORTED);
  EXPECT_EQ(Value, Max);
  EXPECT_EQ(AsciiStrHexToUintnS("0x12", nullptr, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 0x12u);
}

}  // namespace
