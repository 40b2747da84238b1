// Hexadecimal text to bytes and GUID text to a GUID: check order, guard bytes, byte order.
#include "support/base/string/HexBytesText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/vm/Machine.h"
#include "support/base/string/SafeString.h"

namespace {

using kest::vm::TheMachine;

// Feeds tables of hexadecimal and GUID texts to the two parsers and compares the returned status
// and the complete memory around the result. The memory is filled with a known pattern beforehand,
// so a refused text must leave it unchanged and an accepted one may change just the bytes of the
// result. The fixture checks after each test that the parsers reported their refusals by status
// alone.
constexpr UINT8 Guard = 0xEE;

class HexBytesTextTest : public testing::Test {
 protected:
  // Refused input must leave the debug console empty and must not reach a breakpoint, in contrast
  // to the print functions, which assert on bad arguments.
  void TearDown() override {
    EXPECT_EQ(TheMachine().Debug.Output(), "");
    EXPECT_EQ(TheMachine().Cpu.Breakpoints(), 0u);
  }
};

struct BytesRow {
  const char *Name;
  const char16_t *Text;  // nullptr for none
  UINTN Length;
  bool NullBuffer;
  // The room the call is told about, not the real eight bytes. Rows set it to 0 or 1 to provoke
  // the refusal for a small buffer, and to show that a bad length is refused before it and a bad
  // digit after it.
  UINTN MaxBufferSize;
  RETURN_STATUS Expected;
  std::vector<UINT8> Bytes;  // what lands in the buffer on success
};

// The buffer has 8 bytes between guards; MaxBufferSize may claim less or more.
const BytesRow BytesRows[] = {
    {"two bytes, high nibble first", u"0a1B", 4, false, 8, RETURN_SUCCESS, {0x0A, 0x1B}},
    {"exactly the room", u"0a1B", 4, false, 2, RETURN_SUCCESS, {0x0A, 0x1B}},
    {"only Length characters", u"0a1Bzz", 4, false, 8, RETURN_SUCCESS, {0x0A, 0x1B}},
    {"Length 0 writes nothing", u"zz", 0, false, 0, RETURN_SUCCESS, {}},
    {"odd Length", u"0a1B", 3, false, 8, RETURN_INVALID_PARAMETER, {}},
    {"not a digit", u"0g", 2, false, 8, RETURN_UNSUPPORTED, {}},
    {"last digit bad: nothing written", u"0a1B2x", 6, false, 8, RETURN_UNSUPPORTED, {}},
    {"string shorter than Length", u"0a", 4, false, 8, RETURN_UNSUPPORTED, {}},
    {"null string", nullptr, 2, false, 8, RETURN_INVALID_PARAMETER, {}},
    {"null buffer", u"00", 2, true, 8, RETURN_INVALID_PARAMETER, {}},
    {"Length above the limit before too small",
     u"00",
     RSIZE_MAX + 2,
     false,
     0,
     RETURN_INVALID_PARAMETER,
     {}},
    {"odd Length before too small", u"000", 3, false, 0, RETURN_INVALID_PARAMETER, {}},
    {"too small", u"0a1B", 4, false, 1, RETURN_BUFFER_TOO_SMALL, {}},
    {"too small before a bad digit", u"zz", 2, false, 0, RETURN_BUFFER_TOO_SMALL, {}},
};

TEST_F(HexBytesTextTest, StrHexToBytesTable) {
  for (const BytesRow &Row : BytesRows) {
    SCOPED_TRACE(Row.Name);
    // Two guard bytes, the eight bytes of the buffer and two more guard bytes.
    std::vector<UINT8> Memory(12, Guard);
    std::vector<UINT8> Expected = Memory;
    // Refused rows have an empty Bytes list, so for them this copies nothing and the comparison
    // below demands unchanged memory. That is how "0a1B2x" shows that all digits are checked
    // before the first byte is stored.
    std::copy(Row.Bytes.begin(), Row.Bytes.end(), Expected.begin() + 2);
    EXPECT_EQ(StrHexToBytes(Row.Text, Row.Length, Row.NullBuffer ? nullptr : Memory.data() + 2,
                            Row.MaxBufferSize),
              Row.Expected);
    EXPECT_EQ(Memory, Expected);
  }
}

// Every digit in either case, and a string that ends exactly at Length (not read past: the
// allocation has no terminator for AddressSanitizer to forgive).
TEST_F(HexBytesTextTest, StrHexToBytesReadsOnlyLengthCharacters) {
  // 22 digits make 11 bytes. The vector has no NUL, so the length argument is the sole end of the
  // text.
  std::vector<CHAR16> Text = {u'a', u'b', u'c', u'd', u'e', u'f', u'A', u'B', u'C', u'D', u'E',
                              u'F', u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9'};
  std::vector<UINT8> Buffer(Text.size() / 2);
  ASSERT_EQ(StrHexToBytes(Text.data(), Text.size(), Buffer.data(), Buffer.size()), RETURN_SUCCESS);
  EXPECT_EQ(Buffer,
            (std::vector<UINT8>{0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}));
}

struct GuidRow {
  const char *Name;
  const char16_t *Text;
  RETURN_STATUS Expected;
  // The memory expected after the call: the parsed value, or Filled where the text is refused.
  GUID Guid;
};

// The starting content of every result. It differs from the GUIDs in the accepted rows, so a
// parser that stored nothing would be noticed.
constexpr GUID Filled = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr GUID Global = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// The first three groups are numbers and the last two are single bytes in text order: 00010203
// becomes the value 0x00010203, while 0809 becomes the bytes 0x08 and 0x09. The row with a digit
// short in a group still has 36 characters, but its first hyphen comes one place early, so the
// total length alone does not decide.
const GuidRow GuidRows[] = {
    {"registry format", u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", RETURN_SUCCESS, Global},
    {"lower case", u"8be4df61-93ca-11d2-aa0d-00e098032b8c", RETURN_SUCCESS, Global},
    {"characters after the 36th are not looked at", u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C}x",
     RETURN_SUCCESS, Global},
    {"byte order of the numbers",
     u"00010203-0405-0607-0809-0a0b0c0d0e0f",
     RETURN_SUCCESS,
     {0x00010203, 0x0405, 0x0607, {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}}},
    {"underscore for a hyphen", u"8BE4DF61-93CA_11D2-AA0D-00E098032B8C", RETURN_UNSUPPORTED,
     Filled},
    {"braces", u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", RETURN_UNSUPPORTED, Filled},
    {"one digit short at the end", u"8BE4DF61-93CA-11D2-AA0D-00E098032B8", RETURN_UNSUPPORTED,
     Filled},
    {"one digit short in a group", u"8BE4DF6-193CA-11D2-AA0D-00E098032B8C", RETURN_UNSUPPORTED,
     Filled},
    {"not a digit in the last group", u"8BE4DF61-93CA-11D2-AA0D-00E098032BXC", RETURN_UNSUPPORTED,
     Filled},
    {"not a digit in the first group", u"8BE4DF6G-93CA-11D2-AA0D-00E098032B8C", RETURN_UNSUPPORTED,
     Filled},
    {"empty", u"", RETURN_UNSUPPORTED, Filled},
    {"null", nullptr, RETURN_INVALID_PARAMETER, Filled},
};

TEST_F(HexBytesTextTest, StrToGuidTable) {
  for (const GuidRow &Row : GuidRows) {
    SCOPED_TRACE(Row.Name);
    GUID Guid = Filled;
    EXPECT_EQ(StrToGuid(Row.Text, &Guid), Row.Expected);
    // Compares all bytes of the GUID for refused rows as well, so a text that goes wrong in its
    // last group must not leave the earlier groups behind.
    EXPECT_EQ(std::memcmp(&Guid, &Row.Guid, sizeof(GUID)), 0);
  }
  // A missing result is refused too.
  EXPECT_EQ(StrToGuid(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", nullptr), RETURN_INVALID_PARAMETER);
}

// The GUID may lie at any address.
TEST_F(HexBytesTextTest, StrToGuidWritesUnaligned) {
  // One guard byte in front of the GUID and two behind it. The offset of 1 keeps the target off
  // the start of the allocation.
  std::vector<UINT8> Memory(sizeof(GUID) + 3, Guard);
  std::vector<UINT8> Expected = Memory;
  // Builds the expected memory with memcpy, which needs no alignment, so the expectation does not
  // depend on the kind of access under test.
  std::memcpy(Expected.data() + 1, &Global, sizeof(GUID));
  EXPECT_EQ(StrToGuid(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
                      reinterpret_cast<GUID *>(Memory.data() + 1)),
            RETURN_SUCCESS);
  EXPECT_EQ(Memory, Expected);
}

}  // namespace
