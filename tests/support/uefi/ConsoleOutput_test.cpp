// Console printing, string widths and the pop-up box on a scripted 80 x 25 screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "host/console/TextOutput.h"
#include "support/uefi/ConsolePrint.h"
#include "support/uefi/ConsoleStringWidth.h"
#include "support/uefi/PopUpBox.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::console::TextOutput;
using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// Checks measured string widths, formatted printing and the framed pop-up against an in-memory
// text screen and a queued keyboard. The fixture points the firmware's console input, output and
// event wait at these fakes, so library calls land in cells and counters that the tests then read.
// The keyboard callbacks work on global state, which the fixture resets before each test. Most
// pop-up tests compare frame text and cell colours with positions worked out for 80 columns by 25
// rows.
TEST(ConsoleStringWidth, CountsColumnsTwiceOverTheWidthMarks) {
  struct {
    const char *Name;
    // The literals are split after a mark because a \x escape takes in each hex digit that follows
    // it, and letters such as a, b, c, d and e are hex digits.
    const CHAR16 *String;
    BOOLEAN LimitLen;
    UINTN MaxWidth;
    UINTN Width;
    // The index of the first character that passes the limit, with marks counted as positions. In
    // the wide limited case the mark is 0, a is 1 and b is 2; b brings the columns to 4, over the
    // limit of 3. The returned width still includes that character: 2 x 4 = 8.
    UINTN Offset;
  } const Cases[] = {
      {"narrow", u"abc", FALSE, 0, 6, 99},
      {"three narrow, a wide mark, two wide",
       u"abc\xFFF1"
       u"de",
       FALSE, 0, 14, 99},
      {"a mark before the end", u"ab\xFFF1", FALSE, 0, 4, 99},
      {"back to narrow",
       u"\xFFF1"
       u"ab\xFFF0"
       u"c",
       FALSE, 0, 10, 99},
      {"marks only", u"\xFFF0\xFFF1", FALSE, 0, 0, 99},
      {"limited: the third character overflows", u"abcd", TRUE, 2, 6, 2},
      {"limited: the second wide character overflows",
       u"\xFFF1"
       u"abc",
       TRUE, 3, 8, 2},
      {"limited but it fits", u"ab", TRUE, 2, 4, 99},
  };
  for (const auto &Case : Cases) {
    // 99 stands for "not written": the offset keeps it unless a character overflows the limit.
    UINTN Offset = 99;
    EXPECT_EQ(ConsoleStringWidth(Case.String, Case.LimitLen, Case.MaxWidth, &Offset), Case.Width)
        << Case.Name;
    EXPECT_EQ(Offset, Case.Offset) << Case.Name;
  }
  // A null string has width zero, and the offset pointer may be null when no limit is asked for.
  EXPECT_EQ(ConsoleStringWidth(nullptr, FALSE, 0, nullptr), 0u);
}

// A keyboard of queued keys and answers.
struct Keyboard {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol{};
  // Statuses handed out front first, one for each read; once the queue is empty, reads succeed.
  std::deque<EFI_STATUS> Answers;
  EFI_INPUT_KEY Key{};
  // Counts failed reads as well as successful ones.
  unsigned Reads = 0;
};
// Must point at the live fixture's keyboard before a read, since the callback ignores its protocol
// argument.
Keyboard *TheKeyboard = nullptr;
std::vector<EFI_EVENT> Waits;

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  TheKeyboard->Reads++;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!TheKeyboard->Answers.empty()) {
    Status = TheKeyboard->Answers.front();
    TheKeyboard->Answers.pop_front();
  }
  // The caller's key is written only on success, so a failed read leaves it unchanged.
  if (Status == EFI_SUCCESS) {
    *Key = TheKeyboard->Key;
  }
  return Status;
}

// Returns at once instead of blocking and records the event, so a test can tell how often and on
// what the code waited.
EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  EXPECT_EQ(NumberOfEvents, 1u);
  Waits.push_back(Event[0]);
  *Index = 0;
  return EFI_SUCCESS;
}

class Console : public testing::Test {
 protected:
  Console() : Screen({{80, 25}}, nullptr) {
    Keys.Protocol.ReadKeyStroke = ReadKeyStroke;
    // The keyboard's own address serves as the event; it is only compared, never signalled.
    Keys.Protocol.WaitForKey = &Keys;
    Keys.Key = {SCAN_NULL, CHAR_CARRIAGE_RETURN};
    TheKeyboard = &Keys;
    // The list is global and would otherwise carry waits over from an earlier test.
    Waits.clear();
    Firmware.SystemTable.ConOut = Screen.Protocol();
    Firmware.SystemTable.ConIn = &Keys.Protocol;
    Firmware.BootServices.WaitForEvent = WaitForEvent;
  }

  std::u16string Text(UINTN Column, UINTN Row, UINTN Length) const {
    return Screen.RowText(Row).substr(Column, Length);
  }
  // Every cell of the box has the pop-up's attribute, the rest the screen's own.
  void ExpectBox(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute) const {
    // A width and height of zero put no cell inside, so the same check then proves that the whole
    // screen kept attribute 0x07.
    for (UINTN Y = 0; Y < 25; Y++) {
      for (UINTN X = 0; X < 80; X++) {
        bool Inside = X >= Column && X < Column + Width && Y >= Row && Y < Row + Height;
        ASSERT_EQ(Screen.At(X, Y).Attribute, Inside ? Attribute : 0x07) << X << "," << Y;
      }
    }
  }

  ImagePlatform Firmware;
  TextOutput Screen;
  Keyboard Keys;
};

TEST_F(Console, PrintFormatsIntoAPoolBufferAndWritesIt) {
  EXPECT_EQ(ConsolePrint(u"%d-%s", 42, u"abc"), 6u);
  EXPECT_EQ(Text(0, 0, 6), u"42-abc");
  // One request for 16002 bytes proves that the text is built in pool memory; the empty live pool
  // at the end proves that it is given back.
  EXPECT_THAT(Firmware.PoolRequests, ElementsAre(std::pair{EfiBootServicesData, UINTN{16002}}));

  // The engine writes each "\n" as "\r\n".
  EXPECT_EQ(ConsoleAsciiPrint("\n  Error: Could not detect network connection.\n"), 49u);
  // The first print left the cursor on row 0, so the leading line break puts this text on row 1.
  // The count of 49 is 45 visible characters plus two pairs of "\r\n".
  EXPECT_EQ(Text(0, 1, 45), u"  Error: Could not detect network connection.");
  EXPECT_EQ(Firmware.PoolRequests.back().second, 642u);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

[[nodiscard]] EFI_STATUS EFIAPI RefuseOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) {
  return EFI_DEVICE_ERROR;
}

TEST_F(Console, PrintGivesZeroWhenRefusedAndAssertsAMissingConsole) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Refusing{};
  // Only the output call is filled in, as printing is expected to need nothing else from the
  // protocol.
  Refusing.OutputString = RefuseOutput;
  Firmware.SystemTable.ConOut = &Refusing;
  EXPECT_EQ(ConsolePrint(u"text"), 0u);
  EXPECT_EQ(ConsoleAsciiPrint("text"), 0u);
  Firmware.SystemTable.ConOut = nullptr;
  EXPECT_EQ(ConsolePrint(u"text"), 0u);
  EXPECT_EQ(ConsoleAsciiPrint("text"), 0u);
  // Just the two calls with a null console assert; a device that refuses the text yields a count
  // of zero without one.
  EXPECT_THAT(AssertTexts(), ElementsAre("Console != ((void *) 0)", "Console != ((void *) 0)"));
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(Console, PopUpOfOneShortLineSitsInTheMiddle) {
  (void)Screen.SetCursorPosition(5, 6);
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(DisplayPopUpBox(&Key, u"0123456789", nullptr), EFI_SUCCESS);
  // Ten characters plus two borders make 12 columns, so the left edge is (80 - 12) / 2 = 34. The
  // top row fits (25 - (1 + 3)) / 2 = 10, one row above an exact centring of the three-row box.
  EXPECT_EQ(Text(34, 10, 12), u"┌──────────┐");
  EXPECT_EQ(Text(34, 11, 12), u"│0123456789│");
  EXPECT_EQ(Text(34, 12, 12), u"└──────────┘");
  ExpectBox(34, 10, 12, 3, POPUP_BOX_ATTRIBUTE);
  // The console is as it was, and the key is the one read.
  EXPECT_EQ(Screen.Mode().CursorColumn, 5);
  // The cursor was put at 5, 6 beforehand so that a restored position differs from the origin.
  EXPECT_EQ(Screen.Mode().CursorRow, 6);
  EXPECT_EQ(Screen.Mode().Attribute, 0x07);
  EXPECT_TRUE(Screen.Mode().CursorVisible);
  EXPECT_EQ(Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(Console, PopUpCentresShorterLines) {
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(DisplayPopUpBox(&Key, u"Configuration changed", u"Press ENTER", nullptr), EFI_SUCCESS);
  // 21 columns wide: the frame from column 28, rows 10 to 13.
  EXPECT_EQ(Text(28, 10, 23), u"┌─────────────────────┐");
  EXPECT_EQ(Text(28, 11, 23), u"│Configuration changed│");
  // The 11 characters leave 21 - 11 = 10 columns, split into 5 blanks on each side.
  EXPECT_EQ(Text(28, 12, 23), u"│     Press ENTER     │");
  EXPECT_EQ(Text(28, 13, 23), u"└─────────────────────┘");
  ExpectBox(28, 10, 23, 4, POPUP_BOX_ATTRIBUTE);
}

TEST_F(Console, PopUpCutsALineWiderThanTheScreen) {
  std::u16string Long;
  // A repeating alphabet makes a shifted or wrongly cut text visible, which a run of one letter
  // would hide.
  for (int Index = 0; Index < 100; Index++) {
    Long += (char16_t)(u'a' + Index % 26);
  }
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(DisplayPopUpBox(&Key, Long.c_str(), nullptr), EFI_SUCCESS);
  // 78 columns inside the frame: 75 characters and "...".
  EXPECT_EQ(Screen.RowText(11), u"│" + Long.substr(0, 75) + u"...│");
  EXPECT_EQ(Screen.RowText(10), u"┌" + std::u16string(78, u'─') + u"┐");
  EXPECT_TRUE(Firmware.LivePool.empty());
}

TEST_F(Console, PopUpShowsOnlyTheLinesTheScreenHolds) {
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(
      DisplayPopUpBox(&Key, u"l01", u"l02", u"l03", u"l04", u"l05", u"l06", u"l07", u"l08", u"l09",
                      u"l10", u"l11", u"l12", u"l13", u"l14", u"l15", u"l16", u"l17", u"l18",
                      u"l19", u"l20", u"l21", u"l22", u"l23", u"l24", u"l25", u"l26", nullptr),
      EFI_SUCCESS);
  // 22 lines: the frame from row 0 to row 23.
  EXPECT_EQ(Text(37, 0, 5), u"┌───┐");
  EXPECT_EQ(Text(37, 1, 5), u"│l01│");
  // Of 26 lines, 25 - 3 = 22 are kept, the last four are dropped, and row 24 below the frame stays
  // blank.
  EXPECT_EQ(Text(37, 22, 5), u"│l22│");
  EXPECT_EQ(Text(37, 23, 5), u"└───┘");
  EXPECT_EQ(Text(37, 24, 5), u"     ");
}

TEST_F(Console, PopUpWaitsForAKeyAndTriesAgainAfterErrors) {
  // Three failures and then the empty queue's success make four reads. Only the two EFI_NOT_READY
  // answers lead to a wait; the device error is followed by another read straight away.
  Keys.Answers = {EFI_NOT_READY, EFI_DEVICE_ERROR, EFI_NOT_READY};
  Keys.Key = {SCAN_ESC, 0};
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(DisplayPopUpBox(&Key, u"x", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Keys.Reads, 4u);
  EXPECT_THAT(Waits, ElementsAre(&Keys, &Keys));
  EXPECT_EQ(Key.ScanCode, SCAN_ESC);
}

TEST_F(Console, PopUpInOtherColoursWithoutAKeyDoesNotWait) {
  // This overload takes the attribute first. A null key pointer means the box is drawn and the
  // call returns without reading the keyboard.
  EXPECT_EQ(DisplayPopUpBox(EFI_WHITE | EFI_BACKGROUND_RED, nullptr, u"Error", nullptr),
            EFI_SUCCESS);
  ExpectBox(36, 10, 7, 3, EFI_WHITE | EFI_BACKGROUND_RED);
  EXPECT_EQ(Keys.Reads, 0u);
}

TEST_F(Console, PopUpWithoutLinesIsAsserted) {
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(DisplayPopUpBox(&Key, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DisplayPopUpBox(&Key, u"", nullptr), EFI_INVALID_PARAMETER);
  // No lines also means no width, so the first call trips both conditions; the empty string is a
  // line of width zero and trips only the second.
  EXPECT_THAT(AssertTexts(), ElementsAre("NumberOfLines != 0", "MaxLength != 0", "MaxLength != 0"));
  EXPECT_EQ(Keys.Reads, 0u);
}

// QueryMode's answer, in place of the screen's own.
UINTN gQueryColumns = 0;
UINTN gQueryRows = 0;
EFI_STATUS gQueryStatus = EFI_SUCCESS;
// The sizes are written even when the status is an error, so the failing 80 x 25 case shows that
// the status is honoured and not just the numbers.
[[nodiscard]] EFI_STATUS EFIAPI QueryModeAnswer(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN,
                                                UINTN *Columns, UINTN *Rows) {
  *Columns = gQueryColumns;
  *Rows = gQueryRows;
  return gQueryStatus;
}

// Without a frame's room, or without the screen's size, the sizes would wrap: nothing is drawn,
// the console is left as it was, no key is read and the error is returned.
TEST_F(Console, PopUpRefusesAScreenItCannotFrame) {
  struct {
    const char *Name;
    UINTN Columns;
    UINTN Rows;
    EFI_STATUS Query;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"two rows", 80, 2, EFI_SUCCESS, EFI_UNSUPPORTED},
      {"one column", 1, 25, EFI_SUCCESS, EFI_UNSUPPORTED},
      {"no screen at all", 0, 0, EFI_SUCCESS, EFI_UNSUPPORTED},
      {"QueryMode fails", 80, 25, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"QueryMode has no such mode", 0, 0, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
  };
  // Only the size query is replaced. Drawing would still reach the real 80 x 25 screen, where the
  // checks below would see it.
  Screen.Protocol()->QueryMode = QueryModeAnswer;
  (void)Screen.SetCursorPosition(5, 6);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gQueryColumns = Case.Columns;
    gQueryRows = Case.Rows;
    gQueryStatus = Case.Query;
    EFI_INPUT_KEY Key{};
    EXPECT_EQ(DisplayPopUpBox(&Key, u"Configuration changed", nullptr), Case.Expected);
    // An empty box: no cell may have changed its attribute.
    ExpectBox(0, 0, 0, 0, 0);
    for (UINTN Row = 0; Row < 25; Row++) {
      ASSERT_EQ(Screen.RowText(Row), std::u16string(80, u' ')) << Row;
    }
    EXPECT_EQ(Screen.Mode().CursorColumn, 5);
    EXPECT_EQ(Screen.Mode().CursorRow, 6);
    EXPECT_TRUE(Screen.Mode().CursorVisible);
    EXPECT_EQ(Keys.Reads, 0u);
    EXPECT_TRUE(Firmware.LivePool.empty());
  }
  // The smallest screen that holds a frame: 3 rows of 2 columns, all text lines left out.
  gQueryColumns = 2;
  gQueryRows = 3;
  gQueryStatus = EFI_SUCCESS;
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(DisplayPopUpBox(&Key, u"abc", nullptr), EFI_SUCCESS);
  // With 2 columns the inner width is 0, and with 3 rows the line count is 3 - 3 = 0, which leaves
  // the two border rows at the top left.
  EXPECT_EQ(Text(0, 0, 2), u"┌┐");
  EXPECT_EQ(Text(0, 1, 2), u"└┘");
  // The refused cases read nothing, so this single read belongs to the box that was drawn.
  EXPECT_EQ(Keys.Reads, 1u);
}

}  // namespace
