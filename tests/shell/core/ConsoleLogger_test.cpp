// The console logger on the scripted console: the history behind the screen, scrolling back,
// the pager, the Ctrl-S halt and "-noconsoleout".
#include <gtest/gtest.h>

#include <algorithm>

#include "ShellCoreStrings.h"
#include "support/uefi/HiiPackageList.h"
#include "tests/shell/core/ConsoleFixture.h"

namespace kest::shell::test {
namespace {

class ConsoleLoggerTest : public ConsoleFixture {
 protected:
  using ConsoleFixture::ConsoleFixture;

  CONSOLE_LOGGER_PRIVATE_DATA *Info() { return ShellInfoObject.ConsoleInfo; }
  std::u16string HistoryRow(UINTN Row) { return LoggerHistoryRow(Info(), Row); }

  // Every cell of the screen: its character, and the attribute of what is not blank.
  std::vector<std::pair<CHAR16, UINT8>> Grid() {
    std::vector<std::pair<CHAR16, UINT8>> Cells;
    for (UINTN Row = 0; Row < Console.Output().Rows(); Row++) {
      for (UINTN Column = 0; Column < Console.Output().Columns(); Column++) {
        const console::Cell &Cell = Console.Output().At(Column, Row);
        Cells.emplace_back(Cell.Char, Cell.Char == u' ' ? 0 : Cell.Attribute);
      }
    }
    return Cells;
  }

  static bool TableCrcHolds() {
    EFI_SYSTEM_TABLE Copy = *gST;
    Copy.Hdr.CRC32 = 0;
    UINT32 Crc = 0;
    EXPECT_EQ(gBS->CalculateCrc32(&Copy, Copy.Hdr.HeaderSize, &Crc), EFI_SUCCESS);
    return Crc == gST->Hdr.CRC32;
  }
};

TEST_F(ConsoleLoggerTest, ItStandsInForTheConsoleUntilRemoved) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = Console.Output().Protocol();
  EXPECT_EQ(gST->ConOut, &Info()->OurConOut);
  EXPECT_EQ(gST->ConsoleOutHandle, gImageHandle);
  EXPECT_EQ(Info()->OurConOut.Mode, Real->Mode);
  EXPECT_TRUE(TableCrcHolds());
  VOID *Installed = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(gImageHandle,
                                const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid), &Installed),
            EFI_SUCCESS);
  EXPECT_EQ(Installed, &Info()->OurConOut);

  ASSERT_EQ(ConsoleLoggerUninstall(Info()), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut, Real);
  EXPECT_EQ(gST->ConsoleOutHandle, ConsoleHandle);
  EXPECT_TRUE(TableCrcHolds());
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle,
                                const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid), &Installed),
            EFI_UNSUPPORTED);
  ASSERT_EQ(ConsoleLoggerInstall(3, &ShellInfoObject.ConsoleInfo), EFI_SUCCESS);
}

// Text and colours go to the screen and the history alike; the history wraps where the screen
// does, also when the console wraps a long line by itself.
TEST_F(ConsoleLoggerTest, TheHistoryHoldsWhatTheScreenShows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  ASSERT_EQ(Out->SetAttribute(Out, 0x1E), EFI_SUCCESS);
  Print(u"ab");
  ASSERT_EQ(Out->SetAttribute(Out, 0x07), EFI_SUCCESS);
  Print(u"c\r\n" + std::u16string(85, u'x') + u"\r\n" + std::u16string(80, u'y') + u"\r\nz\bw");
  EXPECT_EQ(Rows(0, 6), (std::vector<std::u16string>{u"abc", std::u16string(80, u'x'), u"xxxxx",
                                                     std::u16string(80, u'y'), u"", u"w"}));
  for (UINTN Row = 0; Row < 6; Row++) {
    std::u16string Stored = HistoryRow(Row);
    Stored.erase(Stored.find_last_not_of(u' ') + 1);
    EXPECT_EQ(Stored, this->Row(Row)) << Row;
  }
  EXPECT_EQ(LoggerHistoryAttributes(Info(), 0)[0], 0x1E);
  EXPECT_EQ(LoggerHistoryAttributes(Info(), 0)[2], 0x07);
  EXPECT_EQ(Info()->HistoryMode.CursorColumn, 1);
  EXPECT_EQ(Info()->HistoryMode.CursorRow, 5);
  EXPECT_EQ(Cursor(), std::make_pair(1, 5));

  // Clearing the screen blanks its rows of the history and puts the cursor at the top.
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(0), std::u16string(80, u' '));
  EXPECT_EQ(Info()->HistoryMode.CursorRow, 0);
  ASSERT_EQ(Out->SetCursorPosition(Out, 3, 2), EFI_SUCCESS);
  EXPECT_EQ(Info()->HistoryMode.CursorColumn, 3);
  EXPECT_EQ(Info()->HistoryMode.CursorRow, 2);
}

class ShortScreenLoggerTest : public ConsoleLoggerTest {
 protected:
  ShortScreenLoggerTest() : ConsoleLoggerTest({{80, 25}, {80, 24}}, 1) {}
};

// 24 rows, three screens kept: each step is 12 rows, the oldest kept row is as far as it goes,
// and coming back draws the screen exactly as it was.
TEST_F(ShortScreenLoggerTest, PageUpAndDownMoveHalfAScreenWithinTheHistory) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  for (int Number = 1; Number <= 100; Number++) {
    ASSERT_EQ(Out->SetAttribute(Out, static_cast<UINTN>(Number % 15 + 1)), EFI_SUCCESS);
    Print(u"line " + Wide(std::to_string(Number)) + u"\r\n");
  }
  ASSERT_EQ(Out->SetAttribute(Out, 0x07), EFI_SUCCESS);
  Print(u"> ");
  ASSERT_EQ(Out->EnableCursor(Out, TRUE), EFI_SUCCESS);
  auto Before = Grid();
  auto CursorBefore = Cursor();
  std::vector<std::u16string> Tops;
  for (int Step = 0; Step < 5; Step++) {
    ASSERT_EQ(LoggerScroll(FALSE, Info()), EFI_SUCCESS);
    Tops.push_back(Row(0));
  }
  EXPECT_EQ(Tops, (std::vector<std::u16string>{u"line 66", u"line 54", u"line 42", u"line 30",
                                               u"line 30"}));
  EXPECT_FALSE(Console.Output().Mode().CursorVisible);
  Tops.clear();
  for (int Step = 0; Step < 5; Step++) {
    ASSERT_EQ(LoggerScroll(TRUE, Info()), EFI_SUCCESS);
    Tops.push_back(Row(0));
  }
  EXPECT_EQ(Tops, (std::vector<std::u16string>{u"line 42", u"line 54", u"line 66", u"line 78",
                                               u"line 78"}));
  EXPECT_TRUE(Grid() == Before);
  EXPECT_EQ(Cursor(), CursorBefore);
  EXPECT_TRUE(Console.Output().Mode().CursorVisible);
  EXPECT_EQ(Console.Output().Mode().Attribute, 0x07);
}

// A clear while the view is scrolled back blanks the live screen, not the history shown.
TEST_F(ShortScreenLoggerTest, ClearingWhileScrolledBackKeepsTheEarlierHistory) {
  for (int Number = 1; Number <= 40; Number++) {
    Print(u"line " + Wide(std::to_string(Number)) + u"\r\n");
  }
  ASSERT_EQ(LoggerScroll(FALSE, Info()), EFI_SUCCESS);
  INTN Shown = Info()->CurrentStartRow;
  ASSERT_LT(Shown, Info()->OriginalStartRow);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(static_cast<UINTN>(Shown)), u"line " + Wide(std::to_string(Shown + 1)));
  EXPECT_EQ(HistoryRow(static_cast<UINTN>(Info()->OriginalStartRow)), std::u16string(80, u' '));
  EXPECT_EQ(Info()->HistoryMode.CursorRow, Info()->OriginalStartRow);
}

TEST_F(ShortScreenLoggerTest, ResetKeepsTheViewUnlessVerifying) {
  for (int Number = 1; Number <= 30; Number++) {
    Print(u"line\r\n");
  }
  INTN Start = Info()->OriginalStartRow;
  ASSERT_GT(Start, 0);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Info()->OriginalStartRow, Start);
  EXPECT_EQ(Info()->CurrentStartRow, Start);
  // What comes next is recorded on the screen's rows of the new history.
  auto [Column, Row] = Cursor();
  Print(u"after");
  EXPECT_EQ(HistoryRow(static_cast<UINTN>(Start + Row)).substr(static_cast<UINTN>(Column), 5),
            u"after");
  ASSERT_EQ(Out->Reset(Out, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Info()->OriginalStartRow, 0);
  EXPECT_EQ(Info()->CurrentStartRow, 0);
  // A new mode starts a new history of the new size.
  ASSERT_EQ(Out->SetMode(Out, 0), EFI_SUCCESS);
  EXPECT_EQ(Info()->RowsPerScreen, 25u);
  EXPECT_EQ(Info()->BufferSize, 2u * 25 * 3 * 82);
  EXPECT_EQ(gST->ConOut->Mode, Console.Output().Protocol()->Mode);
}

TEST_F(ConsoleLoggerTest, WithoutConsoleOutputOnlyTheScreenMembersRefuse) {
  ShellInfoObject.ShellInitSettings.Bits = SHELL_INIT_NO_CONSOLE_OUT;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  EXPECT_EQ(Out->OutputString(Out, u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->ClearScreen(Out), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 1, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetAttribute(Out, 0x0E), EFI_SUCCESS);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Row(0), u"");
  ShellInfoObject.ShellInitSettings.Bits = 0;
}

// After Ctrl-S output waits for the next key; another Ctrl-S keeps it waiting.
TEST_F(ConsoleLoggerTest, CtrlSHoldsOutputUntilAnotherKey) {
  ShellInfoObject.OutputHalted = TRUE;
  Console.QueueKey(SCAN_NULL, u's', EFI_LEFT_CONTROL_PRESSED);
  Console.QueueKey(SCAN_NULL, u's', EFI_RIGHT_CONTROL_PRESSED);
  Console.QueueKey(SCAN_NULL, u'k');
  Console.QueueKey(SCAN_NULL, u'n');
  Print(u"go");
  EXPECT_EQ(Console.Input().Queued(), 1u);
  EXPECT_FALSE(ShellInfoObject.OutputHalted);
  EXPECT_EQ(Row(0), u"go");
  // Not halted: no key is taken.
  Print(u"!");
  EXPECT_EQ(Console.Input().Queued(), 1u);
}

TEST_F(ConsoleLoggerTest, ThePagerStopsEveryScreenAndQuitStopsTheCommand) {
  constexpr EFI_GUID kCoreGuid = {
      0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
  ShellInfoObject.HiiHandle = HiiAddPackageList(&kCoreGuid, nullptr, ShellCoreStrings, nullptr);
  ASSERT_NE(ShellInfoObject.HiiHandle, nullptr);
  ShellInfoObject.PageBreakEnabled = TRUE;

  // On 80 columns the 79th character ends a row.
  Print(std::u16string(79, u'a') + u"\r\n");
  EXPECT_EQ(Info()->RowCounter, 2u);
  Print(std::u16string(78, u'b') + u"\r\n");
  EXPECT_EQ(Info()->RowCounter, 3u);

  // 25 rows: the prompt comes after 24, and Enter goes on for another 24.
  Info()->RowCounter = 0;
  Console.QueueKey(SCAN_NULL, u'\r');
  Console.QueueKey(SCAN_NULL, u'\r');
  std::u16string Lines;
  for (int Number = 1; Number <= 50; Number++) {
    Lines += u"n" + Wide(std::to_string(Number)) + u"\r\n";
  }
  Print(Lines);
  EXPECT_EQ(Console.Input().Queued(), 0u);
  std::vector<std::u16string> Screen = Rows(0, 25);
  auto Prompt = std::find(Screen.begin(), Screen.end(), u"Press ENTER to continue or 'Q' break:");
  ASSERT_NE(Prompt, Screen.end());
  EXPECT_EQ(*(Prompt - 1), u"n48");
  EXPECT_EQ(*(Prompt + 1), u"n49");
  EXPECT_EQ(Info()->RowCounter, 2u);
  EXPECT_TRUE(ShellInfoObject.PageBreakEnabled);

  // Q: the command's break is signalled and its output fails from then on.
  Info()->RowCounter = 0;
  Console.QueueKey(SCAN_NULL, u'q');
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  EXPECT_EQ(Out->OutputString(Out, Lines.c_str()), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Info()->Enabled);
  EXPECT_EQ(gBS->CheckEvent(Harness.Shell()->ExecutionBreak), EFI_SUCCESS);
  EXPECT_EQ(Out->OutputString(Out, u"more"), EFI_DEVICE_ERROR);
  // The next command line starts afresh.
  ShellInfoObject.PageBreakEnabled = FALSE;
  Info()->Enabled = TRUE;
  Info()->RowCounter = 0;
  EXPECT_EQ(Out->OutputString(Out, u"next"), EFI_SUCCESS);
  HiiRemovePackageList(ShellInfoObject.HiiHandle);
}

}  // namespace
}  // namespace kest::shell::test
