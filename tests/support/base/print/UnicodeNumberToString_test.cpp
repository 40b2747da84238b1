// UnicodeNumberToStringS: digits, sign, zero padding, cut widths and the failed checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/base/print/Print.h"
#include "tests/support/base/print/PrintTestSupport.h"

namespace {

using namespace kest::test;

// Checks the conversion of a signed 64-bit number to UCS-2 text, which takes its buffer size in
// bytes and returns a status instead of a length. The first table gives each conversion exactly
// the room its text needs, with guard bytes behind it. The second collects refused calls, where
// status, assertion text, breakpoint count and an unwritten buffer have to agree. The last test
// covers a misaligned buffer, which is reported but still filled.
struct Case {
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  const char *Expected;
};

// Width limits the characters and counts the sign, so -12345 with width 3 gives "-12". Width 0
// sets no limit. A width beyond the text adds nothing unless zero padding is asked for: 42 with
// width 10 stays "42", while -42 padded to 6 becomes "-00042". Hexadecimal output treats the value
// as unsigned, so -1 prints as sixteen F digits.
constexpr Case Cases[] = {
    {PRINT_RADIX_HEX | PRINT_ZERO_PAD, 5, 2, "05"},
    {0, 255, 0, "255"},
    {0, 12345, 3, "123"},
    {0, 0, 0, "0"},
    {0, -42, 0, "-42"},
    {0, -12345, 3, "-12"},
    {0, -5, 1, "-"},
    {0, 42, 10, "42"},
    {PRINT_ZERO_PAD, -42, 6, "-00042"},
    {PRINT_ZERO_PAD, 42, 0, "42"},
    {PRINT_ZERO_PAD, 12345, 3, "123"},
    {PRINT_ZERO_PAD, 0, 4, "0000"},
    {PRINT_RADIX_HEX, 255, 0, "FF"},
    {PRINT_RADIX_HEX, -1, 0, "FFFFFFFFFFFFFFFF"},
    {PRINT_RADIX_HEX | PRINT_ZERO_PAD, 0xABC, 8, "00000ABC"},
    {0, INT64_MIN, 0, "-9223372036854775808"},
    {0, INT64_MAX, 0, "9223372036854775807"},
    {PRINT_ZERO_PAD, 7, 37, "0000000000000000000000000000000000007"},
    // Bits other than the zero padding and the radix change nothing.
    {0x1 | 0x2 | 0x40 | 0x100, 7, 4, "7"},
};

TEST(UnicodeNumberToStringS, TextOfEachCase) {
  for (const Case &Row : Cases) {
    UINTN Characters = std::string(Row.Expected).size();
    // Exactly the size the text needs, then guard bytes.
    GuardedBuffer Buffer(Characters + 1, true);
    // The size is in bytes, two for each character and two for the NUL: "255" gets 8.
    RETURN_STATUS Status = UnicodeNumberToStringS((CHAR16 *)Buffer.Data(), (Characters + 1) * 2,
                                                  Row.Flags, Row.Value, Row.Width);
    EXPECT_EQ(Status, RETURN_SUCCESS) << Row.Expected;
    EXPECT_EQ(Buffer.Text(Characters), Wide(Row.Expected)) << Row.Expected;
    EXPECT_EQ(Buffer.At(Characters), 0) << Row.Expected;
    EXPECT_TRUE(Buffer.GuardsIntact()) << Row.Expected;
  }
  EXPECT_EQ(Breakpoints(), 0u);
}

TEST(UnicodeNumberToStringS, FailedChecks) {
  // The limit in the expected text is a million characters of two bytes each plus one byte, which
  // makes 2000001.
  constexpr UINTN LargestSize = 2000001;
  struct ErrorCase {
    const char *Name;
    bool NullBuffer;
    UINTN BufferSize;
    UINTN Flags;
    INT64 Value;
    UINTN Width;
    RETURN_STATUS Status;
    const char *Expected;
  };
  // The Width in the last check is the final text length, even when the caller passes 0. The value
  // 123 needs (3 + 1) * 2 = 8 bytes, so 6 are too few, and padding to 3 needs the same 8, so 7 are
  // too few.
  constexpr ErrorCase ErrorCases[] = {
      {"null buffer", true, 8, 0, 1, 0, RETURN_INVALID_PARAMETER, "(Buffer != ((void *) 0))"},
      {"null buffer before size", true, LargestSize + 1, 0, 1, 0, RETURN_INVALID_PARAMETER,
       "(Buffer != ((void *) 0))"},
      {"size", false, LargestSize + 1, 0, 1, 0, RETURN_INVALID_PARAMETER,
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1)"},
      {"too small", false, 6, 0, 123, 0, RETURN_BUFFER_TOO_SMALL,
       "(BufferSize >= (Width + 1) * Increment)"},
      {"too small for the zero padding", false, 7, PRINT_ZERO_PAD, 1, 3, RETURN_BUFFER_TOO_SMALL,
       "(BufferSize >= (Width + 1) * Increment)"},
      // (Width + 1) * 2 wraps to 0 here; the check must still refuse.
      {"width near 2^63", false, 8, PRINT_ZERO_PAD, 1, 0x7FFFFFFFFFFFFFFFULL,
       RETURN_BUFFER_TOO_SMALL, "(BufferSize >= (Width + 1) * Increment)"},
      {"largest size", false, LargestSize, 0, 1, 0, RETURN_SUCCESS, nullptr},
  };
  for (const ErrorCase &Row : ErrorCases) {
    kest::vm::ResetMachine();
    // Rounds the byte size up to whole characters, so an odd size such as 7 still lies completely
    // inside a buffer of four characters.
    GuardedBuffer Buffer(Row.NullBuffer ? 0 : (Row.BufferSize + 1) / 2, true);
    CHAR16 *Address = Row.NullBuffer ? nullptr : (CHAR16 *)Buffer.Data();
    EXPECT_EQ(UnicodeNumberToStringS(Address, Row.BufferSize, Row.Flags, Row.Value, Row.Width),
              Row.Status)
        << Row.Name;
    if (Row.Expected == nullptr) {
      EXPECT_TRUE(AssertTexts().empty()) << Row.Name;
      continue;
    }
    EXPECT_EQ(AssertTexts(), std::vector<std::string>{Row.Expected}) << Row.Name;
    EXPECT_EQ(Breakpoints(), 1u) << Row.Name;
    // A refused call must not even store a NUL at the start of the buffer.
    EXPECT_TRUE(Buffer.Untouched()) << Row.Name;
  }
}

TEST(UnicodeNumberToStringS, AMisalignedBufferIsReportedAndStillWritten) {
  alignas(2) UINT8 Bytes[16] = {};
  EXPECT_EQ(UnicodeNumberToStringS((CHAR16 *)(Bytes + 1), 8, 0, -7, 0), RETURN_SUCCESS);
  EXPECT_EQ(AssertTexts(), std::vector<std::string>{"(((UINTN) (Buffer)) & 0x01) == 0"});
  // The literal is split because \07 would be read as one octal escape. The six bytes are '-', '7'
  // and the NUL, two bytes each, and the explicit length keeps the zeros.
  EXPECT_EQ(std::string((const char *)Bytes + 1, 6), std::string("-\0"
                                                                 "7\0\0\0",
                                                                 6));
}

}  // namespace
