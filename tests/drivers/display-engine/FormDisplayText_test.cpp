// The engine's text routines by tables: line splitting, help splitting, display widths, value
// comparison, number texts, month lengths and message lines.
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/display-engine/FormDisplay.h"
#include "support/uefi/MemoryAllocation.h"
#include "tests/drivers/display-engine/EngineFixture.h"

namespace kest::test {
namespace {

// Marks that set the cell width of the characters after them: one cell each after N, two after W.
// The marks themselves take no cell.
constexpr CHAR16 N = NARROW_CHAR;
constexpr CHAR16 W = WIDE_CHAR;

// Every line of Text at Width: each without its leading mark, then "|" and the return value.
std::vector<std::u16string> Split(const std::u16string &Text, UINTN Width) {
  std::vector<std::u16string> Lines;
  // Glyph and Index carry the state from call to call: the cell width in force (1 at the start)
  // and the place in Text. That is why a line broken inside wide text continues with W on the next
  // one.
  UINTN Glyph = 1;
  UINTN Index = 0;
  CHAR16 *Line = nullptr;
  // A return of 0 ends the text. Otherwise Size counts the characters of the line with its mark
  // and its NUL, so "ab cd" gives 7.
  for (UINTN Size; (Size = NextLineByWidth(Text.c_str(), Width, &Glyph, &Index, &Line)) != 0;) {
    std::u16string Got(Line);
    EXPECT_EQ(Size, Got.size() + 1);
    Lines.push_back(Got);
    // Each line is a pool buffer of its own that the caller frees; Got already holds a copy.
    FreePool(Line);
    // The longest expectation has three lines, so passing 50 means that Index no longer advances.
    // The test then fails instead of hanging.
    if (Lines.size() > 50) {
      ADD_FAILURE() << "no end";
      break;
    }
  }
  return Lines;
}

// An expected line as the splitter returns it: it puts the cell width in force before the text,
// even where the text goes on with a mark of its own.
std::u16string Narrow(const std::u16string &Text) { return std::u16string(1, N) + Text; }

TEST(FormDisplayText, LinesBreakAtTheLastBlankThatFitsOrAtTheWidth) {
  EngineMachine::Get();
  struct Case {
    const char *Name;
    std::u16string Text;
    UINTN Width;
    std::vector<std::u16string> Lines;
  };
  // At width 7 "ab cdefg hi" fits up to "ab cdef", so the break goes back to the blank after "ab";
  // the rest breaks after "cdefg", and the blanks at the breaks are dropped. Without a blank the
  // cut falls at the width. At width 5 two wide letters take 4 cells and a third would need 6,
  // hence "AB" and "CD". At width 1 one wide letter is still taken, or the loop would never
  // advance.
  const Case Cases[] = {
      {"two-letter words at 6", u"ab cd ef gh", 6, {Narrow(u"ab cd"), Narrow(u"ef gh")}},
      {"eight letters at 5", u"abcdefgh", 5, {Narrow(u"abcde"), Narrow(u"fgh")}},
      {"a blank just past the width is not the break",
       u"ab cdefg hi",
       7,
       {Narrow(u"ab"), Narrow(u"cdefg"), Narrow(u"hi")}},
      {"CR LF breaks exactly", u"one\r\ntwo", 20, {Narrow(u"one"), Narrow(u"two")}},
      {"two breaks give an empty line",
       u"one\r\n\r\ntwo",
       20,
       {Narrow(u"one"), Narrow(u""), Narrow(u"two")}},
      {"LF CR is one break", u"one\n\rtwo", 20, {Narrow(u"one"), Narrow(u"two")}},
      {"wide characters take two cells",
       std::u16string(1, W) + u"ABCD",
       5,
       {Narrow(std::u16string(1, W) + u"AB"), std::u16string(1, W) + u"CD"}},
      {"a wide character wider than the width still moves on",
       std::u16string(1, W) + u"AB",
       1,
       {Narrow(std::u16string(1, W) + u"A"), std::u16string(1, W) + u"B"}},
      {"a narrow mark before a CR at the start is stepped over",
       std::u16string(1, N) + u"\rab",
       5,
       {Narrow(u"ab")}},
      {"nothing at width 0", u"abc", 0, {}},
      {"nothing for an empty text", u"", 5, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Split(C.Text, C.Width), C.Lines);
  }
}

TEST(FormDisplayText, HelpIsSplitIntoEqualSlotsOneLinePerSlot) {
  EngineMachine::Get();
  // A block width of 6 leaves five cells for text, so "ab cd" just fits and "efghij" is cut after
  // "i".
  gHelpBlockWidth = 6;
  UINTN Each = 0;
  CHAR16 *Lines = nullptr;
  ASSERT_EQ(SplitHelpText(u"ab cd\r\nefghij", &Each, &Lines), 3u);
  // Five cells per line: "ab cd" (7 with mark and NUL), "efghi", "j".
  EXPECT_EQ(Each, 7u);
  EXPECT_EQ(std::u16string(Lines), Narrow(u"ab cd"));
  EXPECT_EQ(std::u16string(Lines + Each), Narrow(u"efghi"));
  EXPECT_EQ(std::u16string(Lines + 2 * Each), Narrow(u"j"));
  // All slots lie in one allocation, with slot n starting at n * Each characters, so one call
  // frees every line.
  FreePool(Lines);
  // Lines still holds the old pointer here, so the null check below proves that the routine writes
  // it even when it returns no lines.
  EXPECT_EQ(SplitHelpText(u"", &Each, &Lines), 0u);
  EXPECT_EQ(Lines, nullptr);
}

TEST(FormDisplayText, DisplayWidthCountsCellsPlusOneTwice) {
  EngineMachine::Get();
  struct Case {
    std::u16string Text;
    UINTN Width;
  };
  // The result is (cells + 1) * 2, the bytes of a CHAR16 string with its NUL. W, "ab", N, "c"
  // makes 4 + 1 = 5 cells and so 12; marks alone count nothing and give 2, like the empty text.
  const Case Cases[] = {
      {u"", 2},
      {u"abc", 8},
      {std::u16string(1, W) + u"ab" + std::u16string(1, N) + u"c", 12},
      {std::u16string(1, N) + std::u16string(1, W), 2},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(GetDisplayWidth(C.Text.c_str()), C.Width);
  }
}

// Fills the first eight bytes of the value whatever the type, so a narrow type can carry high bits
// that the comparison has to ignore.
QUESTION_VALUE Number(UINT8 Type, UINT64 Value) {
  QUESTION_VALUE Result{};
  Result.Type = Type;
  std::memcpy(&Result.Value, &Value, sizeof(Value));
  return Result;
}

// The result points into Storage without copying, so the vector must outlive it and must not be
// resized meanwhile.
QUESTION_VALUE Bytes(UINT8 Type, std::vector<UINT8> &Storage) {
  QUESTION_VALUE Result{};
  Result.Type = Type;
  Result.Buffer = Storage.data();
  Result.BufferLen = (UINT16)Storage.size();
  return Result;
}

TEST(FormDisplayText, ValuesCompareByTypeAndRefuseMixedKinds) {
  EngineMachine &M = EngineMachine::Get();
  // Ids 1 and 3 hold the same text, so their comparison can give 0 only by looking at the texts,
  // not at the ids.
  Page P(M.AddPage({{1, u"apple"}, {2, u"banana"}, {3, u"apple"}}));
  gFormData = &P.Form;
  std::vector<UINT8> Short = {1, 2};
  // Long starts with all of Short, so only the length tells them apart. Big is shorter than Long
  // but still larger, because 3 against 2 in the second byte decides first.
  std::vector<UINT8> Long = {1, 2, 0};
  std::vector<UINT8> Big = {1, 3};
  QUESTION_VALUE Date1 = Number(EFI_IFR_TYPE_DATE, 0);
  Date1.Value.date = {2024, 5, 7};
  QUESTION_VALUE Date2 = Date1;
  Date2.Value.date.Day = 8;
  struct Case {
    const char *Name;
    QUESTION_VALUE A, B;
    EFI_STATUS Status;
    INTN Result;
  };
  // 0x105 as type 0 keeps its low byte, 5, and equals the 5 of type 1. All bits set is larger than
  // 1 only when read as unsigned. The failing rows keep three causes apart: string id 0 is an
  // invalid parameter, an id without text is not found, and kinds that do not compare are
  // unsupported.
  const Case Cases[] = {
      {"numbers of different widths", Number(0, 5), Number(3, 5), EFI_SUCCESS, 0},
      {"a number cut to its width", Number(0, 0x105), Number(1, 5), EFI_SUCCESS, 0},
      {"smaller", Number(2, 4), Number(2, 5), EFI_SUCCESS, -1},
      {"larger as unsigned", Number(3, ~0ull), Number(3, 1), EFI_SUCCESS, 1},
      {"boolean against number", Number(4, 1), Number(0, 1), EFI_SUCCESS, 0},
      {"equal string ids", Number(7, 1), Number(7, 1), EFI_SUCCESS, 0},
      {"equal texts", Number(7, 1), Number(7, 3), EFI_SUCCESS, 0},
      {"texts compared", Number(7, 1), Number(7, 2), EFI_SUCCESS, -1},
      {"string id 0", Number(7, 0), Number(7, 1), EFI_INVALID_PARAMETER, 0},
      {"a missing text", Number(7, 1), Number(7, 9), EFI_NOT_FOUND, 0},
      {"string against number", Number(7, 1), Number(0, 1), EFI_UNSUPPORTED, 0},
      {"type 8", Number(8, 1), Number(8, 1), EFI_UNSUPPORTED, 0},
      {"number against date", Number(0, 1), Date1, EFI_UNSUPPORTED, 0},
      {"dates", Date1, Date2, EFI_SUCCESS, -1},
      {"the shorter buffer is smaller", Bytes(11, Short), Bytes(11, Long), EFI_SUCCESS, -1},
      {"buffers by bytes", Bytes(11, Big), Bytes(11, Long), EFI_SUCCESS, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    INTN Result = 99;
    EXPECT_EQ(CompareQuestionValues(&C.A, &C.B, &Result, P.Form.HiiHandle), C.Status);
    if (C.Status == EFI_SUCCESS) {
      // Only the sign of the result is checked, so a comparison may return any difference; it is
      // folded to -1, 0 or 1 first.
      EXPECT_EQ(Result < 0 ? -1 : (Result > 0 ? 1 : 0), C.Result);
    }
  }
}

TEST(FormDisplayText, NumberTextsFollowTheDisplayKindAndTheSize) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"x"}}));
  struct Case {
    const char *Name;
    UINT8 Flags;
    UINT64 Value;
    std::u16string Text;
  };
  // With no display bits the value is signed at its own size: 0x8000 in two bytes is -32768. 0x30
  // sets the decimal and the hexadecimal bit together, which is neither kind.
  const Case Cases[] = {
      {"signed byte 0xFF", EFI_IFR_NUMERIC_SIZE_1, 0xFF, u"-1"},
      {"signed 16 bits", EFI_IFR_NUMERIC_SIZE_2, 0x8000, u"-32768"},
      {"signed 64 bits, the smallest", EFI_IFR_NUMERIC_SIZE_8, 0x8000000000000000ull,
       u"-9223372036854775808"},
      {"signed positive", EFI_IFR_NUMERIC_SIZE_4, 12, u"12"},
      {"unsigned 64 bits all set", EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, ~0ull,
       u"18446744073709551615"},
      {"hexadecimal", EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, 0xBEEF, u"BEEF"},
      {"display kind 0x30 gives an empty text", EFI_IFR_NUMERIC_SIZE_1 | 0x30, 7, u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DISPLAY_STATEMENT &Statement = P.Numeric(1, 1, C.Flags, 0, 0, 0, C.Value);
    CHAR16 Text[NUMERIC_TEXT_LENGTH];
    // The fill makes the empty-text case meaningful: without a written NUL the text would start
    // with 0x5A5A.
    std::memset(Text, 0x5A, sizeof(Text));
    FormatNumericValue(&Statement, Text);
    EXPECT_EQ(std::u16string(Text), C.Text);
  }
}

TEST(FormDisplayText, NumericLimitsComeFromTheOpCodeBySize) {
  EngineMachine &M = EngineMachine::Get();
  Page P(M.AddPage({{1, u"x"}}));
  struct Case {
    const char *Name;
    UINT8 Flags;
    UINT64 Min, Max, Step;
    NUMERIC_LIMITS Expected;
  };
  // A signed minimum is extended to 64 bits: the byte 0xF6 becomes -10. A maximum of 0 means no
  // limit for the unsigned kinds and turns into the largest value of the size, 0xFFFF for two
  // bytes. For a signed number 0 is a real limit, as in the range -5 to 0.
  const Case Cases[] = {
      {"signed byte", EFI_IFR_NUMERIC_SIZE_1, 0xF6, 10, 1, {(UINT64)-10, 10, 1, 1, TRUE, FALSE}},
      {"unsigned without maximum",
       EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC,
       0,
       0,
       5,
       {0, 0xFFFF, 5, 2, FALSE, FALSE}},
      {"a signed maximum of 0 stays 0",
       EFI_IFR_NUMERIC_SIZE_4,
       (UINT32)-5,
       0,
       1,
       {(UINT64)-5, 0, 1, 4, TRUE, FALSE}},
      {"eight hexadecimal bytes",
       EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_HEX,
       1,
       0,
       2,
       {1, ~0ull, 2, 8, FALSE, TRUE}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DISPLAY_STATEMENT &Statement = P.Numeric(1, 1, C.Flags, C.Min, C.Max, C.Step, 0);
    NUMERIC_LIMITS Limits;
    // Limits starts uninitialised, so a refusal must end the test before the fields are read.
    ASSERT_TRUE(GetNumericLimits(&Statement, &Limits));
    EXPECT_EQ(Limits.Min, C.Expected.Min);
    EXPECT_EQ(Limits.Max, C.Expected.Max);
    EXPECT_EQ(Limits.Step, C.Expected.Step);
    EXPECT_EQ(Limits.Size, C.Expected.Size);
    EXPECT_EQ(Limits.Signed, C.Expected.Signed);
    EXPECT_EQ(Limits.Hex, C.Expected.Hex);
  }
  // An opcode cut before its step is refused.
  DISPLAY_STATEMENT &Cut = P.Numeric(1, 1, EFI_IFR_NUMERIC_SIZE_2, 0, 1, 1, 0);
  // With two-byte limits the step ends at byte 20: 13 bytes of headers, 1 of flags, then 2 each
  // for minimum, maximum and step. A length of 19 cuts off its last byte.
  Cut.OpCode->Length = 19;
  NUMERIC_LIMITS Limits;
  EXPECT_FALSE(GetNumericLimits(&Cut, &Limits));
}

TEST(FormDisplayText, MonthLengths) {
  struct Case {
    UINTN Month, Year, Days;
  };
  // 1900 divides by 100 but not by 400 and stays at 28 days, while 2000 divides by 400 and gets
  // 29. Month 13 shows that a number past December gives 31.
  const Case Cases[] = {{2, 2024, 29}, {2, 2023, 28},  {2, 1900, 28},  {2, 2000, 29},
                        {4, 2023, 30}, {11, 2023, 30}, {12, 2023, 31}, {13, 2023, 31}};
  for (const Case &C : Cases) {
    EXPECT_EQ(DaysOfMonth(C.Month, C.Year), C.Days) << C.Month << "/" << C.Year;
  }
}

TEST(FormDisplayText, MessageLinesEndAtEveryKindOfBreak) {
  EngineMachine::Get();
  const std::u16string Message = u"one\r\ntwo\n\rthree\rfour\n";
  std::vector<std::u16string> Lines;
  UINTN Index = 0;
  UINTN Width = 0;
  // Index carries the place in the message between calls, and null ends it. The final LF closes
  // "four" without adding an empty fifth line.
  for (CHAR16 *Line; (Line = NextMessageLine(Message.c_str(), &Index, &Width)) != nullptr;) {
    Lines.push_back(Line);
    EXPECT_EQ(Width, Lines.back().size());
    FreePool(Line);
  }
  EXPECT_EQ(Lines, (std::vector<std::u16string>{u"one", u"two", u"three", u"four"}));
}

}  // namespace
}  // namespace kest::test
