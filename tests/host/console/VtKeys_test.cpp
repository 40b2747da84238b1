// Terminal byte sequences to UEFI keys, as xterm, the Linux console and VT220s send them.
#include "host/console/VtKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using kest::console::VtKeyDecoder;

// The valid bit is part of each modifier mask because the tests compare the whole shift state. A
// key with no modifier is expected as plain 0, without the valid bit.
constexpr UINT32 kCtrl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kAlt = EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED;
constexpr UINT32 kShift = EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED;

// One input and the single key it must give. Bytes is NUL-terminated, so a zero byte cannot be an
// input here.
struct KeyRow {
  const char *Bytes;
  UINT16 ScanCode;
  CHAR16 Char;
  UINT32 ShiftState;
};

// In the CSI rows with a second parameter, that parameter is 1 plus a bit mask: Shift 1, Alt 2,
// Ctrl 4. So "1;5A" is Ctrl with Up (5 - 1 = 4) and "1;2D" is Shift with Left. Control bytes are
// expected as the lower-case letter plus Ctrl, so 0x03 is 'c', but 0x08, 0x09, 0x0a and 0x0d stand
// for Backspace, Tab and Enter.
constexpr KeyRow kKeys[] = {
    {"a", SCAN_NULL, u'a', 0},
    {"Z", SCAN_NULL, u'Z', 0},
    {"\r", SCAN_NULL, CHAR_CARRIAGE_RETURN, 0},
    {"\n", SCAN_NULL, CHAR_CARRIAGE_RETURN, 0},
    {"\t", SCAN_NULL, CHAR_TAB, 0},
    {"\x7f", SCAN_NULL, CHAR_BACKSPACE, 0},
    {"\x08", SCAN_NULL, CHAR_BACKSPACE, 0},
    {"\x03", SCAN_NULL, u'c', kCtrl},
    {"\x13", SCAN_NULL, u's', kCtrl},
    {"\x11", SCAN_NULL, u'q', kCtrl},
    {"\x01", SCAN_NULL, u'a', kCtrl},
    {"\x1a", SCAN_NULL, u'z', kCtrl},
    {"\xc3\xa9", SCAN_NULL, u'\u00e9', 0},
    {"\xe2\x94\x80", SCAN_NULL, u'\u2500', 0},
    {"\x1b[A", SCAN_UP, 0, 0},
    {"\x1b[B", SCAN_DOWN, 0, 0},
    {"\x1b[C", SCAN_RIGHT, 0, 0},
    {"\x1b[D", SCAN_LEFT, 0, 0},
    {"\x1bOA", SCAN_UP, 0, 0},
    {"\x1bOD", SCAN_LEFT, 0, 0},
    {"\x1b[H", SCAN_HOME, 0, 0},
    {"\x1b[F", SCAN_END, 0, 0},
    {"\x1bOH", SCAN_HOME, 0, 0},
    {"\x1bOF", SCAN_END, 0, 0},
    {"\x1b[1~", SCAN_HOME, 0, 0},
    {"\x1b[7~", SCAN_HOME, 0, 0},
    {"\x1b[4~", SCAN_END, 0, 0},
    {"\x1b[8~", SCAN_END, 0, 0},
    {"\x1b[2~", SCAN_INSERT, 0, 0},
    {"\x1b[3~", SCAN_DELETE, 0, 0},
    {"\x1b[5~", SCAN_PAGE_UP, 0, 0},
    {"\x1b[6~", SCAN_PAGE_DOWN, 0, 0},
    {"\x1bOP", SCAN_F1, 0, 0},
    {"\x1bOS", SCAN_F4, 0, 0},
    {"\x1b[11~", SCAN_F1, 0, 0},
    {"\x1b[14~", SCAN_F4, 0, 0},
    {"\x1b[15~", SCAN_F5, 0, 0},
    {"\x1b[17~", SCAN_F6, 0, 0},
    {"\x1b[21~", SCAN_F10, 0, 0},
    {"\x1b[23~", SCAN_F11, 0, 0},
    {"\x1b[24~", SCAN_F12, 0, 0},
    {"\x1b[[A", SCAN_F1, 0, 0},
    {"\x1b[[E", SCAN_F5, 0, 0},
    {"\x1b[1;5A", SCAN_UP, 0, kCtrl},
    {"\x1b[1;2D", SCAN_LEFT, 0, kShift},
    {"\x1b[1;3H", SCAN_HOME, 0, kAlt},
    {"\x1b[3;5~", SCAN_DELETE, 0, kCtrl},
    {"\x1b[1;2P", SCAN_F1, 0, kShift},
    {"\x1b[Z", SCAN_NULL, CHAR_TAB, kShift},
    {"\x1bx", SCAN_NULL, u'x', kAlt},
    {"\x1b\x03", SCAN_NULL, u'c', kCtrl | kAlt},
};

// Runs a fresh decoder over the bytes as one read at time 0, so no state carries over between
// inputs.
std::vector<EFI_KEY_DATA> DecodeAll(std::string_view Bytes) {
  VtKeyDecoder Decoder;
  std::vector<EFI_KEY_DATA> Keys;
  Decoder.Feed(Bytes, 0, &Keys);
  // Input still held back as a possible sequence start comes out only here, once the full time-out
  // has passed.
  Decoder.Expire(VtKeyDecoder::kEscapeTimeout, &Keys);
  return Keys;
}

TEST(VtKeys, EachSequenceIsOneKey) {
  for (const KeyRow &Row : kKeys) {
    std::vector<EFI_KEY_DATA> Keys = DecodeAll(Row.Bytes);
    std::string Name = testing::PrintToString(std::string(Row.Bytes));
    // The assertion stops the test on a wrong count, so Keys[0] below is never read from an empty
    // vector.
    ASSERT_EQ(Keys.size(), 1u) << Name;
    EXPECT_EQ(Keys[0].Key.ScanCode, Row.ScanCode) << Name;
    EXPECT_EQ(Keys[0].Key.UnicodeChar, Row.Char) << Name;
    EXPECT_EQ(Keys[0].KeyState.KeyShiftState, Row.ShiftState) << Name;
    EXPECT_EQ(Keys[0].KeyState.KeyToggleState, 0) << Name;
  }
}

TEST(VtKeys, SequencesSplitAcrossReadsWaitForTheirRest) {
  VtKeyDecoder Decoder;
  std::vector<EFI_KEY_DATA> Keys;
  Decoder.Feed("\x1b[1", 0, &Keys);
  // One tick before the time-out the partial sequence must still be held, with no key given out.
  Decoder.Expire(VtKeyDecoder::kEscapeTimeout - 1, &Keys);
  EXPECT_TRUE(Keys.empty());
  // This read both ends the held sequence, making "1;5C" Ctrl with Right, and begins a three-byte
  // UTF-8 character.
  Decoder.Feed(";5C\xe2\x94", 10, &Keys);
  // The last byte completes E2 94 82, which is U+2502, and the 'x' after it is a key of its own.
  Decoder.Feed("\x82x", 20, &Keys);
  ASSERT_EQ(Keys.size(), 3u);
  EXPECT_EQ(Keys[0].Key.ScanCode, SCAN_RIGHT);
  EXPECT_EQ(Keys[0].KeyState.KeyShiftState, kCtrl);
  EXPECT_EQ(Keys[1].Key.UnicodeChar, u'\u2502');
  EXPECT_EQ(Keys[2].Key.UnicodeChar, u'x');
  EXPECT_FALSE(Decoder.Waiting());
}

TEST(VtKeys, LoneEscapeIsTheEscKeyOnlyAfterTheTimeOut) {
  VtKeyDecoder Decoder;
  std::vector<EFI_KEY_DATA> Keys;
  // A start time other than 0 shows that the wait counts from the time given to Feed: the first
  // Expire below is already past kEscapeTimeout if counted from 0.
  Decoder.Feed("\x1b", 1000, &Keys);
  Decoder.Expire(1000 + VtKeyDecoder::kEscapeTimeout - 1, &Keys);
  EXPECT_TRUE(Keys.empty());
  EXPECT_TRUE(Decoder.Waiting());
  // The limit is inclusive: a wait of exactly kEscapeTimeout ends it.
  Decoder.Expire(1000 + VtKeyDecoder::kEscapeTimeout, &Keys);
  ASSERT_EQ(Keys.size(), 1u);
  EXPECT_EQ(Keys[0].Key.ScanCode, SCAN_ESC);
  EXPECT_EQ(Keys[0].Key.UnicodeChar, 0);
}

TEST(VtKeys, EscapesInARowAndBrokenSequencesKeepTheirOtherKeys) {
  // The second ESC starts a sequence of its own, so the first becomes the Esc key rather than Alt
  // on the arrow.
  std::vector<EFI_KEY_DATA> Keys = DecodeAll("\x1b\x1b[A");
  ASSERT_EQ(Keys.size(), 2u);
  EXPECT_EQ(Keys[0].Key.ScanCode, SCAN_ESC);
  EXPECT_EQ(Keys[1].Key.ScanCode, SCAN_UP);

  // An unknown final letter drops its sequence; what follows still arrives.
  Keys = DecodeAll(
      "\x1b[5q"
      "b");
  ASSERT_EQ(Keys.size(), 1u);
  EXPECT_EQ(Keys[0].Key.UnicodeChar, u'b');

  // A cut UTF-8 character and bytes outside UCS-2 are no keys.
  Keys = DecodeAll(
      "\xe2\x94"
      "c"
      "\xf0\x9f\x98\x80"
      "d"
      "\x80");
  // E2 94 lacks its third byte, F0 9F 98 80 is U+1F600 and too large for one CHAR16, and 80 is a
  // continuation byte with no lead. The literals are split because 'c' and 'd' are hex digits and
  // would join the escape before them.
  ASSERT_EQ(Keys.size(), 2u);
  EXPECT_EQ(Keys[0].Key.UnicodeChar, u'c');
  EXPECT_EQ(Keys[1].Key.UnicodeChar, u'd');

  // "ESC [" cut off by the time-out is Esc and '['.
  Keys = DecodeAll("\x1b[");
  ASSERT_EQ(Keys.size(), 2u);
  EXPECT_EQ(Keys[0].Key.ScanCode, SCAN_ESC);
  EXPECT_EQ(Keys[1].Key.UnicodeChar, u'[');
}

// From a pipe no timing tells ESC and a key from Alt and that key: ESC is the Esc key there,
// and the sequences of the cursor and function keys stay one key.
TEST(VtKeys, FromAPipeEscAndAKeyAreTwoKeys) {
  // Keys lists the expected scan code and character pairs in order of arrival.
  struct Case {
    const char *Bytes;
    std::vector<std::pair<UINT16, CHAR16>> Keys;
  };
  const Case Cases[] = {
      {"\x1b\r", {{SCAN_ESC, 0}, {SCAN_NULL, CHAR_CARRIAGE_RETURN}}},
      {"\x1bx", {{SCAN_ESC, 0}, {SCAN_NULL, u'x'}}},
      {"\x1b\x03", {{SCAN_ESC, 0}, {SCAN_NULL, u'c'}}},
      {"\x1b\x1b[A", {{SCAN_ESC, 0}, {SCAN_UP, 0}}},
      {"\x1b[B\x1bOP", {{SCAN_DOWN, 0}, {SCAN_F1, 0}}},
      {"\x1b", {{SCAN_ESC, 0}}},
  };
  for (const Case &C : Cases) {
    // The false argument selects the pipe behaviour; the other tests use the default, where "ESC
    // x" is Alt with 'x'.
    VtKeyDecoder Decoder(false);
    std::vector<EFI_KEY_DATA> Keys;
    Decoder.Feed(C.Bytes, 0, &Keys);
    Decoder.Expire(VtKeyDecoder::kEscapeTimeout, &Keys);
    std::string Name = testing::PrintToString(std::string(C.Bytes));
    ASSERT_EQ(Keys.size(), C.Keys.size()) << Name;
    for (size_t Index = 0; Index < Keys.size(); Index++) {
      EXPECT_EQ(Keys[Index].Key.ScanCode, C.Keys[Index].first) << Name << " " << Index;
      EXPECT_EQ(Keys[Index].Key.UnicodeChar, C.Keys[Index].second) << Name << " " << Index;
      // Only the Alt bit is tested, since the 0x03 row may rightly carry Ctrl.
      EXPECT_EQ(Keys[Index].KeyState.KeyShiftState & EFI_LEFT_ALT_PRESSED, 0u) << Name;
    }
  }
}

}  // namespace
