// The format engine: directives, types, cut buffers, count-only mode and the failed checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Uefi/BaseType.h"
#include "support/base/print/Print.h"
#include "tests/support/base/print/PrintTestSupport.h"

namespace {

using namespace kest::test;

// Drives the format engine with tables of formats and arguments and compares the text it produces.
// Most calls go through PrintInto, which prints into a guarded buffer and hands back text,
// returned count, terminator and guard state, or through Ascii, which prints narrow text into a
// large buffer. Several tables run once per width combination and compare a count-only call with
// the printing call. Tests of failed checks read the debug console and the breakpoint count of the
// shared machine, so a loop over such cases has to reset that machine before each row. The last
// tests reach the engine through its buffer-printing front functions.
struct NumberCase {
  const char *Format;
  // The values are 64 bits wide so that each fills one argument slot, which lets a row set high
  // bits that a directive without L has to ignore.
  UINT64 First;
  UINT64 Second;
  UINT64 Third;
  const char *Expected;
};

// Sign-extends the value over the whole slot: Negative(-42) is 0xFFFFFFFFFFFFFFD6. %d then reads
// the low half 0xFFFFFFD6 as -42, and %Ld would read the same number from all 64 bits.
constexpr UINT64 Negative(INT64 Value) { return (UINT64)Value; }

constexpr NumberCase NumberCases[] = {
    {"%5d", 42, 0, 0, "   42"},
    {"%-5d|", 42, 0, 0, "42   |"},
    {"%05d", Negative(-42), 0, 0, "-0042"},
    {"%+d", 7, 0, 0, "+7"},
    {"% u", 7, 0, 0, " 7"},
    {"%+u", 7, 0, 0, "7"},
    {"%+ d", 7, 0, 0, "+7"},
    {"% +d", 7, 0, 0, "+7"},
    {"%+5d", Negative(-3), 0, 0, "   -3"},
    {"%+05d", 7, 0, 0, "+0007"},
    {"% 05d", 7, 0, 0, " 0007"},
    {"%-05d|", 7, 0, 0, "7    |"},
    {"%05.2d", 7, 0, 0, "   07"},
    {"%+.3d", 7, 0, 0, "+007"},
    {"%,d", 1234567, 0, 0, "1,234,567"},
    {"%,d", 123, 0, 0, "123"},
    {"%,d", 1234, 0, 0, "1,234"},
    {"%,d", Negative(-1234567), 0, 0, "-1,234,567"},
    {"%,Lu", 1000000000000000000ULL, 0, 0, "1,000,000,000,000,000,000"},
    {"%,08d", 1234, 0, 0, "   1,234"},
    {"%,.5d", 12, 0, 0, "12"},
    {"%,x", 0x1234, 0, 0, "1234"},
    {"%,8X", 0x1234, 0, 0, "00001234"},
    {"%x", 0xFFFFFFFF, 0, 0, "FFFFFFFF"},
    {"%x", 0xDEADBEEF, 0, 0, "DEADBEEF"},
    {"%Lx", ~0ULL, 0, 0, "FFFFFFFFFFFFFFFF"},
    {"%08X", 0xAB, 0, 0, "000000AB"},
    {"%8X", 0xAB, 0, 0, "000000AB"},
    {"%-8X|", 0xAB, 0, 0, "AB      |"},
    {"%.3X", 0xAB, 0, 0, "0AB"},
    {"%8.3X", 0xAB, 0, 0, "     0AB"},
    {"%+x", 0xFF, 0, 0, "+FF"},
    {"%.0d", 0, 0, 0, ""},
    {"%.0x|", 0, 0, 0, "|"},
    {"%.3d", 7, 0, 0, "007"},
    {"%+.0d", 0, 0, 0, "+"},
    {"%5.0d|", 0, 0, 0, "     |"},
    {"%.d", 0, 0, 0, ""},
    // Without L only the low 32 bits of a slot count.
    {"%d", 0xFFFFFFFF, 0, 0, "-1"},
    {"%u", 0xFFFFFFFF, 0, 0, "4294967295"},
    {"%d", 0x123456780000002AULL, 0, 0, "42"},
    {"%x", 0xFFFFFFFF00000010ULL, 0, 0, "10"},
    {"%Ld", 0x8000000000000000ULL, 0, 0, "-9223372036854775808"},
    {"%Lu", ~0ULL, 0, 0, "18446744073709551615"},
    {"%ld", Negative(-5), 0, 0, "-5"},
    {"%p", 0x1234, 0, 0, "1234"},
    {"%8p", 0x1234, 0, 0, "00001234"},
    {"%+ 0p", 0x12, 0, 0, "12"},
    {"%-8p|", 0x12, 0, 0, "12      |"},
    {"%p", 0xFFFFFFFF00000000ULL, 0, 0, "FFFFFFFF00000000"},
    {"%*d", 6, 42, 0, "    42"},
    {"%.*d", 4, 42, 0, "0042"},
    {"%*.*d", 6, 4, 42, "  0042"},
    {"%-*d|", 4, 42, 0, "42  |"},
    {"%0*d", 5, 42, 0, "00042"},
    {"%d %u %x", 1, 2, 0xA, "1 2 A"},
};

TEST(PrintFormatEngine, NumbersInEveryWidthCombination) {
  for (Widths Mode : AllWidths) {
    for (const NumberCase &Row : NumberCases) {
      FormatText Format(Row.Format);
      // All three slots are passed whatever the format consumes. Surplus arguments of a variadic
      // call are simply not read, so rows with one directive and rows with three share this call.
      Printed Result = PrintInto(Mode, 256, Format, Row.First, Row.Second, Row.Third);
      EXPECT_EQ(Result.Text, Wide(Row.Expected)) << Row.Format << " (" << Name(Mode) << ")";
      EXPECT_TRUE(Result.Terminated) << Row.Format;
      // The 256-character buffer is longer than any expected text, so nothing is cut and the
      // printed count has to equal the count-only result.
      EXPECT_EQ(CountOnly(Mode, Format, Row.First, Row.Second, Row.Third), Result.Returned)
          << Row.Format << " (" << Name(Mode) << ")";
    }
  }
}

struct TextCase {
  const char *Format;  // its type letter is "a"; the same row runs again with "s"
  const char *Argument;
  const char *Expected;
};

// A precision cuts a longer text and pads a shorter one on the left, while a width pads but does
// not cut. In "%-8.5a|" the precision first turns "ab" into "   ab", then the width adds three
// blanks on the right to reach 8. The substitute for a null pointer obeys the same rules, so
// precision 4 leaves "<nul".
constexpr TextCase TextCases[] = {
    {"%a", "abc", "abc"},
    {"%.2a", "abc", "ab"},
    {"%.5a", "ab", "   ab"},
    {"%2a", "abcdef", "abcdef"},
    {"%6a", "ab", "    ab"},
    {"%-6a|", "ab", "ab    |"},
    {"%-8.5a|", "ab", "   ab   |"},
    {"%8.5a|", "ab", "      ab|"},
    {"%.0a|", "abc", "|"},
    {"%a|", "", "|"},
    {"%05a", "ab", "   ab"},
    {"%+ a", "ab", "ab"},
    {"%a", nullptr, "<null string>"},
    {"%.4a", nullptr, "<nul"},
    {"%15a", nullptr, "  <null string>"},
};

TEST(PrintFormatEngine, StringsInEveryWidthCombination) {
  for (Widths Mode : AllWidths) {
    for (const TextCase &Row : TextCases) {
      for (char Type : {'a', 's', 'S'}) {
        std::string FormatString = Row.Format;
        // Replaces every 'a' in the format, so a row's format must not contain that letter as
        // literal text.
        std::replace(FormatString.begin(), FormatString.end(), 'a', Type);
        FormatText Format(FormatString);
        // Declared outside the conditional below because Argument may point into it; it has to
        // live until both engine calls have returned. For a null argument its content is not used.
        std::u16string WideArgument = Row.Argument == nullptr ? u"" : Wide(Row.Argument);
        // The width of the argument follows the type letter and not Mode: 'a' takes bytes, 's' and
        // 'S' take 16-bit characters, whatever the width of format and output.
        const VOID *Argument = Row.Argument == nullptr ? nullptr
                               : Type == 'a'           ? (const VOID *)Row.Argument
                                                       : (const VOID *)WideArgument.c_str();
        Printed Result = PrintInto(Mode, 256, Format, Argument);
        EXPECT_EQ(Result.Text, Wide(Row.Expected)) << FormatString << " (" << Name(Mode) << ")";
        EXPECT_EQ(CountOnly(Mode, Format, Argument), Result.Returned) << FormatString;
      }
    }
  }
}

// A star takes its number from the next slot, width before precision and both before the string.
// With 5 and 1, "abc" is cut to "a" and then filled with four blanks on the right. The numbers are
// cast so that they fill a whole slot.
TEST(PrintFormatEngine, StringPrecisionAndWidthFromSlots) {
  EXPECT_EQ(Ascii("%.*a|", (UINT64)2, "abc"), "ab|");
  EXPECT_EQ(Ascii("%*a|", (UINT64)5, "abc"), "  abc|");
  EXPECT_EQ(Ascii("%-*.*a|", (UINT64)5, (UINT64)1, "abc"), "a    |");
}

// Narrow output drops the high byte of each character: 0x0141 becomes 0x41 and 0x00E9 becomes
// 0xE9. Wide output keeps both bytes.
TEST(PrintFormatEngine, WideCharactersKeepTheirLowByteInAsciiOutput) {
  const char16_t Text[] = {0x0141, 0x00E9, u'z', 0};
  Printed Ucs2 = PrintInto(Widths::AsciiToUcs2, 16, FormatText("%s"), Text);
  EXPECT_EQ(Ucs2.Text, std::u16string(Text));
  Printed Narrow = PrintInto(Widths::AsciiToAscii, 16, FormatText("%s"), Text);
  EXPECT_EQ(Narrow.Text, (std::u16string{0x41, 0xE9, u'z'}));
  // ASCII arguments are taken as unsigned bytes in UCS-2 output.
  Printed Widened = PrintInto(Widths::AsciiToUcs2, 16, FormatText("%a"), "\xE9");
  // A sign-extended byte would come out as 0xFFE9 here, so the comparison with 0x00E9 proves the
  // unsigned reading.
  EXPECT_EQ(Widened.Text, std::u16string(1, 0xE9));
}

TEST(PrintFormatEngine, StringArgumentsNeedNoAlignment) {
  // From offset 1 the bytes read as the little-endian characters 'h', 'i' and NUL. The array is
  // aligned to 2, so that start is an odd address, and the 0xFF at either end would show up in the
  // text if the read were off by a byte.
  alignas(2) UINT8 Bytes[8] = {0xFF, 'h', 0, 'i', 0, 0, 0, 0xFF};
  EXPECT_EQ(PrintInto(Widths::AsciiToAscii, 16, FormatText("%s"), Bytes + 1).Text, u"hi");
}

TEST(PrintFormatEngine, CharactersAreTheLow16BitsOfTheirSlot) {
  EXPECT_EQ(Ascii("%c", (UINT64)'A'), "A");
  EXPECT_EQ(Ascii("%3c|%-3c|", (UINT64)'A', (UINT64)'B'), "  A|B  |");
  // The low 16 bits of 0xFFFF0042 are 0x0042, which is 'B'. By the same rule 0x10000 below counts
  // as character 0.
  EXPECT_EQ(Ascii("%c", 0xFFFF0042ULL), "B");
  // Character 0 prints nothing at all, so the brackets meet and no NUL ends up inside the text.
  EXPECT_EQ(Ascii("[%c]", (UINT64)0), "[]");
  EXPECT_EQ(Ascii("[%c]", 0x10000ULL), "[]");
  EXPECT_EQ(PrintInto(Widths::AsciiToUcs2, 8, FormatText("%c"), (UINT64)0x0141).Text,
            std::u16string(1, 0x0141));
  EXPECT_EQ(PrintInto(Widths::AsciiToAscii, 8, FormatText("%c"), (UINT64)0x0141).Text, u"A");
}

TEST(PrintFormatEngine, GuidsAreReadUnalignedAndPrintedUpperCase) {
  constexpr EFI_GUID Guid = {
      0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  // The spare byte lets the GUID start at offset 1, away from the array's own start.
  UINT8 Bytes[sizeof(Guid) + 1];
  std::memcpy(Bytes + 1, &Guid, sizeof(Guid));
  char Reference[64];
  // Builds the expected text from the GUID's fields with the C library, as a second source beside
  // the literal in the first check.
  std::snprintf(Reference, sizeof(Reference), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
                Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  EXPECT_EQ(Ascii("%g", Bytes + 1), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  EXPECT_EQ(Ascii("%g", Bytes + 1), Reference);
  // A GUID text has 36 characters, so width 40 puts four blanks in front. Precision 8 in the next
  // check keeps just the first group, which shows that the finished text is padded and cut like a
  // string.
  EXPECT_EQ(Ascii("%40g|", &Guid), "    " + std::string(Reference) + "|");
  EXPECT_EQ(Ascii("%.8g", &Guid), "8BE4DF61");
  EXPECT_EQ(Ascii("%g", (const VOID *)nullptr), "<null guid>");
  for (Widths Mode : AllWidths) {
    EXPECT_EQ(PrintInto(Mode, 64, FormatText("%g"), &Guid).Text, Wide(Reference)) << Name(Mode);
  }
}

// The order is month, day, year, hour, minute. The year is filled with zeros to four digits, so
// 987 prints as 0987. Second is set to 59 to show that it does not appear in the text.
TEST(PrintFormatEngine, TimesPrintDateTwoBlanksAndTime) {
  EFI_TIME Time = {};
  Time.Year = 2026;
  Time.Month = 3;
  Time.Day = 7;
  Time.Hour = 9;
  Time.Minute = 5;
  Time.Second = 59;
  EXPECT_EQ(Ascii("%t", &Time), "03/07/2026  09:05");
  Time.Year = 987;
  EXPECT_EQ(Ascii("%t", &Time), "03/07/0987  09:05");
  EXPECT_EQ(Ascii("%t", (const VOID *)nullptr), "<null time>");
  // The substitute text has 11 characters, so a left-aligned width of 12 adds one blank.
  EXPECT_EQ(Ascii("%-12t|", (const VOID *)nullptr), "<null time> |");
}

TEST(PrintFormatEngine, StatusesByName) {
  constexpr const char *Warnings[] = {
      "Success",
      "Warning Unknown Glyph",
      "Warning Delete Failure",
      "Warning Write Failure",
      "Warning Buffer Too Small",
      "Warning Stale Data",
  };
  // The position is the error code minus one. The two reserved entries keep their places, because
  // without them the later names would move to the wrong codes.
  constexpr const char *Errors[] = {
      "Load Error",           "Invalid Parameter",  "Unsupported",
      "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
      "Device Error",         "Write Protected",    "Out of Resources",
      "Volume Corrupt",       "Volume Full",        "No Media",
      "Media changed",        "Not Found",          "Access Denied",
      "No Response",          "No mapping",         "Time out",
      "Not started",          "Already started",    "Aborted",
      "ICMP Error",           "TFTP Error",         "Protocol Error",
      "Incompatible Version", "Security Violation", "CRC Error",
      "End of Media",         "Reserved (29)",      "Reserved (30)",
      "End of File",          "Invalid Language",   "Compromised Data",
  };
  // Warning codes start at 0, which is success, so the code is the index itself. Errors start at
  // 1, and error 0 belongs to the unknown statuses of the next test.
  for (UINT64 Code = 0; Code < std::size(Warnings); Code++) {
    EXPECT_EQ(Ascii("%r", ENCODE_WARNING(Code)), Warnings[Code]) << "warning " << Code;
  }
  for (UINT64 Code = 1; Code <= std::size(Errors); Code++) {
    EXPECT_EQ(Ascii("%r", ENCODE_ERROR(Code)), Errors[Code - 1]) << "error " << Code;
  }
}

// The name is looked up by the whole status, but the fallback prints just its low 32 bits.
// 0x100000005 therefore does not become "Warning Stale Data", although its low half is 5, and the
// error bit at the top is missing from the digits: error 34 prints as 00000022.
TEST(PrintFormatEngine, UnknownStatusesAsEightHexDigits) {
  struct Case {
    RETURN_STATUS Status;
    const char *Expected;
  };
  constexpr Case Cases[] = {
      {ENCODE_ERROR(34), "00000022"},         {ENCODE_ERROR(0), "00000000"},
      {ENCODE_WARNING(6), "00000006"},        {0x100000005ULL, "00000005"},
      {RETURN_NOT_AVAILABLE_YET, "00000002"}, {0x80000000DEADBEEFULL, "DEADBEEF"},
  };
  for (const Case &Row : Cases) {
    EXPECT_EQ(Ascii("%r", Row.Status), Row.Expected) << std::hex << Row.Status;
  }
  // Names and fallback digits are both padded with blanks like strings: "Aborted" gets three on
  // the right, "00000022" two on the left.
  EXPECT_EQ(Ascii("%-10r|%10r", RETURN_ABORTED, ENCODE_ERROR(34)), "Aborted   |  00000022");
}

TEST(PrintFormatEngine, LiteralsLineEndsAndUnknownTypes) {
  struct Case {
    const char *Format;
    const char *Expected;
  };
  // An unknown type letter prints itself and takes the width, but %% ignores it. A directive cut
  // off by the end of the format prints nothing. A lone \n becomes \r\n, the pairs \n\r and \r\n
  // each become one \r\n, and a lone \r stays: in "a\r\r\n" the first \r is copied and the rest is
  // a pair. A line end inside a directive drops the width and prints as a line end.
  constexpr Case Cases[] = {
      {"100%%", "100%"},  {"%5%|", "%|"},         {"%!%\"%#%$%&%'%(%)%/", "!\"#$&'()/"},
      {"%i", "i"},        {"%5i|", "    i|"},     {"%-3q|", "q  |"},
      {"ab%", "ab"},      {"ab%-5", "ab"},        {"ab%L", "ab"},
      {"a\nb", "a\r\nb"}, {"a\n\rb", "a\r\nb"},   {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\rb"},   {"a\n\n", "a\r\n\r\n"}, {"a\r\r\n", "a\r\r\n"},
      {"%\n|", "\r\n|"},  {"%5\r\n|", "\r\n|"},
  };
  for (Widths Mode : AllWidths) {
    for (const Case &Row : Cases) {
      FormatText Format(Row.Format);
      Printed Result = PrintInto(Mode, 64, Format);
      EXPECT_EQ(Result.Text, Wide(Row.Expected)) << Row.Format << " (" << Name(Mode) << ")";
      EXPECT_EQ(CountOnly(Mode, Format), Result.Returned) << Row.Format;
    }
  }
}

// 0x0142 stands where a type letter is expected. It is unknown, so it prints itself and the
// percent sign disappears, leaving two characters from a format of three.
TEST(PrintFormatEngine, WideFormatCharactersAboveAsciiAreCopied) {
  const char16_t Format[] = {0x0141, u'%', 0x0142, 0};
  GuardedBuffer Buffer(8, true);
  UINTN Length = CallEngine(Buffer.Data(), 8, PRINT_FORMAT_WIDE | PRINT_OUTPUT_WIDE, Format);
  EXPECT_EQ(Buffer.Text(Length), (std::u16string{0x0141, 0x0142}));
}

// Every buffer size from 1 to past the full text: the window holds the text's first
// BufferSize - 1 characters and a NUL, nothing beyond.
TEST(PrintFormatEngine, CutBuffersKeepToTheWindowAndAlwaysTerminate) {
  constexpr EFI_GUID Guid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const char *Format;
  };
  // These rows place cuts inside different kinds of output: literals, padding, grouped digits,
  // status names, a GUID and the \r\n made from one \n. With size 3 the row starting with x is cut
  // between \r and \n.
  constexpr Case Cases[] = {{"abcdef"},   {"%d|%a|%5c"}, {"x\ny\rz"},
                            {"%-6r|%6r"}, {"%g"},        {"%,10d"}};
  for (Widths Mode : AllWidths) {
    for (const Case &Row : Cases) {
      FormatText Format(Row.Format);
      std::string Format8 = Row.Format;
      // Picks the arguments that fit the row's directives. The engine cannot check argument types,
      // so a new row needs a branch here unless it takes two statuses or no argument.
      auto Run = [&](UINTN Size) {
        if (Format8 == "%g") {
          return PrintInto(Mode, Size, Format, &Guid);
        }
        // Looks at the second character of the format. Just one row has a 'd' there, and the
        // literal rows and the status row fall through to the last call.
        if (Format8[1] == 'd') {
          return PrintInto(Mode, Size, Format, (UINT64)-12345, "abc", (UINT64)'Q');
        }
        if (Format8[1] == ',') {
          return PrintInto(Mode, Size, Format, (UINT64)1234567);
        }
        // The rows made of literals also end up here; they have no directives, so the two statuses
        // go unread.
        return PrintInto(Mode, Size, Format, RETURN_NOT_FOUND, RETURN_SUCCESS);
      };
      Printed Full = Run(256);
      // For "abcdef" the sizes run from 1 to 8. Size 1 holds nothing but the NUL, size 7 is the
      // first that holds the full text, and size 8 has a character to spare.
      for (UINTN Size = 1; Size <= Full.Returned + 2; Size++) {
        Printed Cut = Run(Size);
        // One character of the window is kept for the NUL, so size 4 leaves room for three
        // characters of text.
        UINTN Expected = std::min<UINTN>(Full.Returned, Size - 1);
        EXPECT_EQ(Cut.Returned, Expected)
            << Row.Format << " size " << Size << " (" << Name(Mode) << ")";
        EXPECT_EQ(Cut.Text, Full.Text.substr(0, Expected)) << Row.Format << " size " << Size;
        EXPECT_TRUE(Cut.Terminated) << Row.Format << " size " << Size;
        EXPECT_TRUE(Cut.GuardsIntact)
            << Row.Format << " size " << Size << " (" << Name(Mode) << ")";
      }
    }
  }
  // Cutting is a normal outcome and not a failed check, so none of these runs may have stopped at
  // a breakpoint.
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST(PrintFormatEngine, FourCharactersOfAbcdefHoldAbcAndANul) {
  Printed Result = PrintInto(Widths::AsciiToAscii, 4, FormatText("abcdef"));
  EXPECT_EQ(Result.Returned, 3u);
  EXPECT_EQ(Result.Text, u"abc");
  EXPECT_TRUE(Result.Terminated);
  EXPECT_TRUE(Result.GuardsIntact);
}

// The count covers what was written, so the engine may stop as soon as the window is full. In the
// first call "abc" and the NUL fill all four characters, in the second "7" and the NUL fill both,
// and the string pointer is not followed in either.
TEST(PrintFormatEngine, ArgumentsBehindAFullWindowAreNotRead) {
  // Reading this address would fault.
  const CHAR8 *Unreadable = (const CHAR8 *)(UINTN)0x10;
  EXPECT_EQ(PrintInto(Widths::AsciiToAscii, 4, FormatText("abc%a"), Unreadable).Returned, 3u);
  EXPECT_EQ(PrintInto(Widths::AsciiToUcs2, 2, FormatText("%d%a"), (UINT64)7, Unreadable).Text,
            u"7");
}

TEST(PrintFormatEngine, SizeZeroWritesNothing) {
  // With no characters of its own this buffer consists of guard bytes alone, so Untouched would
  // notice even a single NUL.
  GuardedBuffer Buffer(0, false);
  EXPECT_EQ(CallEngine(Buffer.Data(), 0, 0, "abc"), 0u);
  EXPECT_TRUE(Buffer.Untouched());
  // A null buffer is accepted when the size is 0; with size 10 it is a failed check in the table
  // further down.
  EXPECT_EQ(CallEngine(nullptr, 0, 0, "abc"), 0u);
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST(PrintFormatEngine, CountOnlyWritesNothingAndIgnoresTheBufferSize) {
  GuardedBuffer Buffer(4, false);
  // Six characters of text, the hyphen and eight digits make 15, although the stated size is 4.
  EXPECT_EQ(CallEngine(Buffer.Data(), 4, PRINT_COUNT_ONLY, "%a-%08X", "abcdef", (UINT64)1), 15u);
  EXPECT_TRUE(Buffer.Untouched());
  // The count is in characters and not bytes: wide output still gives 6.
  EXPECT_EQ(CallEngine(nullptr, 0, PRINT_COUNT_ONLY | PRINT_OUTPUT_WIDE, "%2a", "abcdef"), 6u);
  EXPECT_EQ(CallEngine(nullptr, 0, PRINT_COUNT_ONLY, "%*d", (UINT64)100000, (UINT64)1), 100000u);
}

// Each failed check reports its text and makes the engine return 0 having written nothing;
// only the first failing check is reported.
TEST(PrintFormatEngine, FailedChecksInTheirOrder) {
  // Has to equal the configured string limits named in the expected texts. Max + 1 is then the
  // smallest refused size, and Max the largest accepted one.
  constexpr UINTN Max = 1000000;
  const std::string LongAscii(Max + 1, 'a');
  const std::u16string LongWide(Max + 1, u'a');
  const std::string FullAscii(Max, 'a');
  enum class BufferKind { Null, Real };
  enum class FormatKind { Null, Short, Long, Full };
  struct Case {
    const char *Name;
    BufferKind Buffer;
    UINTN BufferSize;
    UINTN Flags;
    FormatKind Format;
    const char *Expected;  // nullptr: no assertion
  };
  // Rows that break two rules show the order of the checks: buffer, format, buffer size, format
  // length. The expected strings are the asserted expressions as the preprocessor spells them
  // after expansion, so rewording a check in the engine changes them. Count-only mode skips the
  // buffer check but keeps the others. Size 0 without that mode returns before even a null format
  // is noticed.
  const Case Cases[] = {
      {"null buffer", BufferKind::Null, 10, 0, FormatKind::Short, "(Buffer != ((void *) 0))"},
      {"null buffer before null format", BufferKind::Null, 10, 0, FormatKind::Null,
       "(Buffer != ((void *) 0))"},
      {"null buffer before size", BufferKind::Null, Max + 1, 0, FormatKind::Long,
       "(Buffer != ((void *) 0))"},
      {"null format", BufferKind::Real, 10, 0, FormatKind::Null, "(Format != ((void *) 0))"},
      {"null format, count only", BufferKind::Null, 0, PRINT_COUNT_ONLY, FormatKind::Null,
       "(Format != ((void *) 0))"},
      {"null format before size", BufferKind::Real, Max + 1, 0, FormatKind::Null,
       "(Format != ((void *) 0))"},
      {"ASCII size", BufferKind::Real, Max + 1, 0, FormatKind::Short,
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"UCS-2 size", BufferKind::Real, Max + 1, PRINT_OUTPUT_WIDE, FormatKind::Short,
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"size before format length", BufferKind::Real, Max + 1, 0, FormatKind::Long,
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"size, count only", BufferKind::Null, Max + 1, PRINT_COUNT_ONLY, FormatKind::Short,
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"ASCII format length", BufferKind::Real, 10, 0, FormatKind::Long,
       "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"UCS-2 format length", BufferKind::Real, 10, PRINT_FORMAT_WIDE, FormatKind::Long,
       "(StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"format length, count only", BufferKind::Null, 0, PRINT_COUNT_ONLY, FormatKind::Long,
       "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"null buffer of size 0", BufferKind::Null, 0, 0, FormatKind::Null, nullptr},
      {"null buffer, count only", BufferKind::Null, 10, PRINT_COUNT_ONLY, FormatKind::Short,
       nullptr},
      {"largest size", BufferKind::Real, Max, PRINT_OUTPUT_WIDE, FormatKind::Short, nullptr},
  };
  for (const Case &Row : Cases) {
    // Each row compares the complete list of assertion texts and the exact breakpoint count, so
    // the results of the row before must be gone.
    kest::vm::ResetMachine();
    bool Wide = (Row.Flags & PRINT_OUTPUT_WIDE) != 0;
    // Rows with a null buffer still get an object with guard bytes, so the Untouched check below
    // works for them as well. Real buffers have the full stated size, even the oversized ones.
    GuardedBuffer Buffer(Row.Buffer == BufferKind::Real ? Row.BufferSize : 0, Wide);
    VOID *BufferAddress = Row.Buffer == BufferKind::Real ? Buffer.Data() : nullptr;
    const VOID *Format = nullptr;
    bool FormatWide = (Row.Flags & PRINT_FORMAT_WIDE) != 0;
    if (Row.Format == FormatKind::Short) {
      Format = FormatWide ? (const VOID *)u"abc" : (const VOID *)"abc";
    } else if (Row.Format == FormatKind::Long) {
      Format = FormatWide ? (const VOID *)LongWide.c_str() : (const VOID *)LongAscii.c_str();
    }
    UINTN Returned = CallEngine(BufferAddress, Row.BufferSize, Row.Flags, Format);
    // The returned count is not compared for accepted rows, because it differs between them: 0 for
    // size 0 and 3 for those that print or count "abc".
    if (Row.Expected == nullptr) {
      EXPECT_TRUE(AssertTexts().empty()) << Row.Name;
      EXPECT_EQ(Breakpoints(), 0u) << Row.Name;
      continue;
    }
    EXPECT_EQ(Returned, 0u) << Row.Name;
    // Comparing the whole list also proves that no second check was reported after the first.
    EXPECT_EQ(AssertTexts(), std::vector<std::string>{Row.Expected}) << Row.Name;
    EXPECT_EQ(Breakpoints(), 1u) << Row.Name;
    EXPECT_TRUE(Buffer.Untouched()) << Row.Name;
  }
  // A format of exactly the longest length is accepted.
  std::vector<char> Buffer(8);
  // The format is accepted although it is far longer than the buffer, and the eight characters
  // then hold seven and the NUL.
  EXPECT_EQ(CallEngine(Buffer.data(), Buffer.size(), 0, FullAscii.c_str()), 7u);
}

// The text has 17 characters before the line end, and \n is written as \r\n, which makes 19. The
// returned count leaves out the NUL.
TEST(AsciiBufferPrint, FormatsAsciiIntoBytes) {
  char Buffer[32];
  EXPECT_EQ(
      AsciiBufferPrint(Buffer, sizeof(Buffer), "ASSERT %a(%Lu): %a\n", "f.c", (UINT64)12, "x"),
      19u);
  EXPECT_STREQ(Buffer, "ASSERT f.c(12): x\r\n");
}

TEST(UnicodeBufferPrint, TakesItsSizeInBytesRoundedDownToCharacters) {
  GuardedBuffer Buffer(5, true);
  // 9 bytes hold four characters: three and the NUL.
  EXPECT_EQ(UnicodeBufferPrint((CHAR16 *)Buffer.Data(), 9, u"%s%d", u"ab", 12), 3u);
  // The length is given because the compared text contains the NUL. The full text would be "ab12",
  // and its last digit is what the cut removes.
  EXPECT_EQ(Buffer.Text(4), std::u16string(u"ab1\0", 4));
  // The fifth character still has the guard pattern in both bytes, so the odd ninth byte of the
  // stated size was left alone.
  EXPECT_EQ(Buffer.At(4), 0xA5A5);
}

// Unlike the checks that make the engine return 0, this one reports and carries on. Eight bytes
// hold four characters, so "xyz" and its NUL fit exactly from the odd address on.
TEST(UnicodeBufferPrint, AMisalignedBufferIsReportedAndStillWritten) {
  alignas(2) UINT8 Bytes[16] = {};
  EXPECT_EQ(UnicodeBufferPrint((CHAR16 *)(Bytes + 1), 8, u"%a", "xyz"), 3u);
  EXPECT_EQ(AssertTexts(), std::vector<std::string>{"(((UINTN) (StartOfBuffer)) & 0x01) == 0"});
  EXPECT_EQ(Breakpoints(), 1u);
  EXPECT_EQ(std::string((const char *)Bytes + 1, 8), std::string("x\0y\0z\0\0\0", 8));
}

TEST(PrintFormatEngineArgs, RendersIntoThe38CharacterScratch) {
  // The call takes no size, so the buffer must offer PRINT_SCRATCH_CHARS characters. The guard
  // bytes start right behind them and catch a write beyond that fixed limit.
  GuardedBuffer Buffer(PRINT_SCRATCH_CHARS, false);
  std::string Long(50, 'q');
  // Of the 50 characters 37 are kept, since the 38th place belongs to the NUL.
  EXPECT_EQ(PrintFormatEngineArgs((CHAR8 *)Buffer.Data(), "%a", Long.c_str()), 37u);
  EXPECT_EQ(Buffer.Text(37), Wide(std::string(37, 'q')));
  EXPECT_EQ(Buffer.At(37), 0);
  EXPECT_TRUE(Buffer.GuardsIntact());
}

}  // namespace
