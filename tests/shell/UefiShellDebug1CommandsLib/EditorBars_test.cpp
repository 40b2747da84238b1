// The bars both editors draw: rows, names, the title, the status line, questions and the keys
// that run commands, on the scripted console's screen grid.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Protocol/SimpleTextOut.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorFileName.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/EditorScreen.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/InputBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/MainMenu.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/StatusBar.h"
#include "shell/UefiShellDebug1CommandsLib/EditorBars/TitleBar.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace kest::shell::test {
namespace {

// The bars are called directly here, with no editor around them, and judged by the text and
// colours in the console's cells. They keep their title, message, question and menu between calls,
// so a test sets a bar up first, then draws or reads, and the fixture tears all of them down at
// the end. Bar calls count rows and columns from 1 and the console's grid from 0; the fixture's
// helpers convert. Keys for a question have to be queued before it is read.
constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;
constexpr UINTN kNormal = 0x07;  // light grey on black: reversed, black on light grey (0x70)

// Starts each test on a blank screen in the normal colours and gives the helpers for reading
// cells, filling the screen and asking questions.
class EditorBarsTest : public Debug1Test {
 protected:
  EditorBarsTest() {
    // The editors draw on the console, not into a file.
    Parameters.StdOut = &FileInterfaceStdOut;
    EXPECT_EQ(ShellLibraryInit(), EFI_SUCCESS);
    // Before the clearing, which paints the cells in the attribute then set; tests rely on
    // untouched cells having kNormal.
    EXPECT_EQ(gST->ConOut->SetAttribute(gST->ConOut, kNormal), EFI_SUCCESS);
    EXPECT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
  }
  // Calls all four, also after a test that set up only some of the bars, so that no title, message
  // or menu reaches the next test.
  ~EditorBarsTest() override {
    TitleBarDestroy();
    StatusBarDestroy();
    InputBarDestroy();
    MainMenuDestroy();
  }

  std::u16string Row(UINTN Row1) { return Console.Row(Row1 - 1); }
  // The colour byte of one cell: kNormal on plain rows, 0x70 where a bar is drawn reversed.
  UINT8 AttributeAt(UINTN Column1, UINTN Row1) {
    return Console.Output().At(Column1 - 1, Row1 - 1).Attribute;
  }
  void Fill(CHAR16 Char) {
    // Rows 1 to 24 get all 80 characters and row 25 gets 79, because a character in the last cell
    // of the grid would scroll the screen.
    std::u16string Line(kColumns, Char);
    for (UINTN Row1 = 1; Row1 <= kRows; Row1++) {
      // The bottom-right cell is written last, with the cursor put back, so nothing scrolls.
      UINTN Width = Row1 == kRows ? kColumns - 1 : kColumns;
      (VOID) ShellPrintFormatted(0, (INT32)(Row1 - 1), u"%s", Line.substr(0, Width).c_str());
    }
  }
  // A question with Keys typed after it; the answer and the status of the read.
  [[nodiscard]] EFI_STATUS Ask(const CHAR16 *Prompt, UINTN Max, std::u16string *Answer) {
    // The order matters: the bar is tied to the key source first, then gets its prompt and its
    // limit, and only then reads.
    InputBarInit(Console.Input().ProtocolEx());
    EXPECT_EQ(InputBarSetPrompt(Prompt), EFI_SUCCESS);
    EXPECT_EQ(InputBarSetMaxLength(Max), EFI_SUCCESS);
    // Returns on Enter, on ESC, at the end of the input, or after one key if the limit is 1.
    EFI_STATUS Status = InputBarReadLine(kRows, kColumns);
    *Answer = InputBarGetAnswer();
    return Status;
  }
};

TEST_F(EditorBarsTest, FileNamesAreCheckedByTheirLastComponent) {
  struct Case {
    const char *What;
    std::u16string Name;
    bool Valid;
  };
  // The length limit holds for the part after the last separator: "fs0:\" and 255 letters pass,
  // 256 do not. The control character's literal is split in two because "\x01b" would be read as
  // the single character 0x1B.
  const Case Cases[] = {
      {"directory with a trailing backslash", u"fs0:\\dir\\", false},
      {"map name alone", u"fs0:", false},
      {"empty", u"", false},
      {"255-character component", u"fs0:\\" + std::u16string(255, u'a'), true},
      {"256-character component", u"fs0:\\" + std::u16string(256, u'a'), false},
      {"star", u"a*b", false},
      {"slash", u"a/b", false},
      {"question mark", u"a?b", false},
      {"quote", u"a\"b", false},
      {"angle brackets and bar", u"a<b>c|d", false},
      {"control character",
       u"a\x01"
       u"b",
       false},
      {"blank in the name", u"fs0:\\a b.txt", true},
      {"brackets", u"fs0:\\x[1].txt", true},
      {"plain name", u"notes.txt", true},
  };
  for (const Case &Row : Cases) {
    EXPECT_EQ(IsValidEditorFileName(Row.Name.c_str()), Row.Valid ? TRUE : FALSE) << Row.What;
  }
}

TEST_F(EditorBarsTest, NewFileNamesSkipFilesThatExist) {
  // The name comes from the pool and is the caller's to free, so it is copied into a string first.
  auto Made = [](const CHAR16 *Extension) {
    CHAR16 *Name = MakeNewFileName(Extension);
    std::u16string Text = Name == nullptr ? u"(null)" : Name;
    if (Name != nullptr) {
      FreePool(Name);
    }
    return Text;
  };
  EXPECT_EQ(Made(u"txt"), u"NewFile0.txt");
  WriteHostFile(Harness.HostPath("NewFile0.txt"), "");
  WriteHostFile(Harness.HostPath("NewFile1.txt"), "");
  WriteHostFile(Harness.HostPath("NewFile3.txt"), "");
  // The lowest free number wins: 0 and 1 are taken, and the existing 3 does not push the answer to
  // 4.
  EXPECT_EQ(Made(u"txt"), u"NewFile2.txt");
  // Numbers are counted for each extension on its own, so the .txt files do not matter here.
  EXPECT_EQ(Made(u"bin"), u"NewFile0.bin");
}

TEST_F(EditorBarsTest, ClearingTheBottomRowLeavesItsLastCell) {
  Fill(u'x');
  // Cleared in another colour: the bottom-right cell keeps its own.
  EXPECT_EQ(gST->ConOut->SetAttribute(gST->ConOut, 0x1F), EFI_SUCCESS);
  ClearScreenRow(kRows, kColumns, kRows);
  // The last cell reads as a blank without being cleared, as Fill does not write it. The
  // attributes below tell the two apart: column 79 has the new colour, column 80 the old.
  EXPECT_EQ(Row(kRows), std::u16string(kColumns, u' '));
  EXPECT_EQ(AttributeAt(kColumns - 1, kRows), 0x1F);
  EXPECT_EQ(AttributeAt(kColumns, kRows), kNormal);
  // Row 0 is treated as row 1.
  ClearScreenRow(0, kColumns, kRows);
  EXPECT_EQ(Row(1), std::u16string(kColumns, u' '));
  EXPECT_EQ(Row(2), std::u16string(kColumns, u'x'));
}

TEST_F(EditorBarsTest, RowsWiderThanOnePieceAreClearedWhole) {
  // 398 columns: exactly two pieces of 199; 401: a third piece of three.
  for (UINTN Columns : {398u, 401u}) {
    // Mode 1 is given as 0 by 0, a mode the console does not offer, so that the wide size becomes
    // mode 2.
    console::TextOutput Wide({{80, 25}, {0, 0}, {Columns, 4}}, nullptr);
    ASSERT_EQ(Wide.SetMode(2), EFI_SUCCESS);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Saved = gST->ConOut;
    // ClearScreenRow and the print function reach the console through gST, so the wide one is put
    // there for the calls. It must be taken out again before Wide goes out of scope.
    gST->ConOut = Wide.Protocol();
    std::u16string Line(Columns, u'x');
    (VOID) ShellPrintFormatted(0, 0, u"%s", Line.c_str());
    (VOID) ShellPrintFormatted(0, 1, u"%s", Line.c_str());
    ClearScreenRow(1, Columns, 4);
    gST->ConOut = Saved;
    EXPECT_EQ(Wide.RowText(0), std::u16string(Columns, u' ')) << Columns;
    // The row below is still full, so the pieces together were not longer than the row.
    EXPECT_EQ(Wide.RowText(1), Line) << Columns;
  }
}

TEST_F(EditorBarsTest, TitleShowsNameKindAndState) {
  struct Case {
    const char *What;
    const CHAR16 *Name;
    UINT32 Kind;
    BOOLEAN ReadOnly;
    BOOLEAN Modified;
    // Given in every call but shown only for the disk and memory kinds, in hexadecimal.
    UINTN Offset, Size;
    std::u16string Shown;
  };
  // The name field is 23 wide: up to 20 characters and blanks. 21 characters become the first 17
  // and "...", which is 20 again. Directories are left off. The kind takes 15 columns and the
  // read-only mark 11, so "Modified" starts at the same place whether or not the mark is shown.
  const std::u16string Title = u"UEFI EDIT ";
  const Case Cases[] = {
      {"name of 20 characters", u"fs0:\\abcdefghijklmnop.txt", TitleKindAscii, FALSE, FALSE, 0, 0,
       Title + u"abcdefghijklmnop.txt" + u"   " + u"     ASCII     " + std::u16string(11, u' ')},
      {"name of 21 characters", u"abcdefghijklmnopq.txt", TitleKindUnicode, TRUE, TRUE, 0, 0,
       Title + u"abcdefghijklmnopq...   " + u"     UNICODE   " + u"ReadOnly   " + u"Modified"},
      {"short name", u"a.txt", TitleKindAscii, FALSE, TRUE, 0, 0,
       Title + u"a.txt" + std::u16string(18, u' ') + u"     ASCII     " + std::u16string(11, u' ') +
           u"Modified"},
      {"disk", u"blk0", TitleKindDisk, FALSE, FALSE, 0x200, 0x1000,
       Title + u"blk0" + std::u16string(19, u' ') + u"Offset 200 | Size 1000"},
      {"memory has no name", nullptr, TitleKindMemory, FALSE, TRUE, 0xAB000, 0x20,
       Title + u"Offset AB000 | Size 20Modified"},
      {"no name: the title alone", nullptr, TitleKindFile, FALSE, TRUE, 0, 0, Title},
  };
  // Set once; the draws below all reuse it.
  ASSERT_EQ(TitleBarSetTitle(u"UEFI EDIT"), EFI_SUCCESS);
  for (const Case &Row1 : Cases) {
    TitleBarDraw(Row1.Name, Row1.Kind, Row1.ReadOnly, Row1.Modified, kColumns, kRows, Row1.Offset,
                 Row1.Size);
    // Padded to 80 columns, so the comparison also finds remains of the longer title drawn by the
    // case before.
    std::u16string Expected = Row1.Shown + std::u16string(kColumns - Row1.Shown.size(), u' ');
    EXPECT_EQ(Row(1), Expected) << Row1.What;
    EXPECT_EQ(AttributeAt(1, 1), 0x70) << Row1.What;
    EXPECT_EQ(AttributeAt(kColumns, 1), 0x70) << Row1.What;
  }
  // The bar is drawn reversed and must put the colours back, or whatever is printed next would be
  // reversed too.
  EXPECT_EQ(gST->ConOut->Mode->Attribute, (INT32)kNormal);
}

TEST_F(EditorBarsTest, StatusMessageLastsUntilTheNextKeyWithoutOne) {
  ASSERT_EQ(StatusBarInit(), EFI_SUCCESS);
  ASSERT_EQ(StatusBarSetText(u"3 Lines Read"), EFI_SUCCESS);
  StatusBarDraw(kRows, kColumns, 1, 1, TRUE);
  std::u16string Bottom = Row(kRows);
  EXPECT_EQ(Bottom.substr(0, 23), u" 1,1       3 Lines Read");
  // The last 21 columns. The final blank is the corner cell, which the bar leaves out so that the
  // screen does not scroll.
  EXPECT_EQ(Bottom.substr(kColumns - 21), u"|INS|   Help: Ctrl-E ");
  EXPECT_EQ(AttributeAt(1, kRows), 0x70);
  EXPECT_EQ(AttributeAt(kColumns, kRows), kNormal) << "the bottom-right cell is never written";
  // A draw clears the flag; it must be set again before a later draw without a message has an
  // effect.
  EXPECT_FALSE(StatusNeedsDraw);
  // Nothing to draw: no message and no key.
  StatusBarDraw(kRows, kColumns, 2, 5, FALSE);
  // The new position 2,5 is not shown either: the whole call was skipped.
  EXPECT_EQ(Row(kRows).substr(0, 23), u" 1,1       3 Lines Read");
  // The next key brings no message: the old one goes.
  StatusNeedsDraw = TRUE;
  StatusBarDraw(kRows, kColumns, 2, 5, FALSE);
  EXPECT_EQ(Row(kRows).substr(0, 12), u" 2,5        ");
  EXPECT_EQ(Row(kRows).substr(kColumns - 21, 5), u"|OVR|");
  // The message went with the redraw, so it cannot come back on a later one.
  EXPECT_EQ(StatusBarGetText(), std::u16string(u""));
  // Without a position (the hex editor).
  ASSERT_EQ(StatusBarSetText(u"Saved"), EFI_SUCCESS);
  // Without a position the field for it is dropped and the message moves to the left edge, after
  // two blanks.
  StatusBarDraw(kRows, kColumns, kStatusBarNoPosition, kStatusBarNoPosition, TRUE);
  EXPECT_EQ(Row(kRows).substr(0, 8), u"  Saved ");
}

TEST_F(EditorBarsTest, QuestionsTakeTypedAnswers) {
  struct Case {
    const char *What;
    const CHAR16 *Prompt;
    UINTN Max;
    std::function<void(console::ScriptedConsole &)> Keys;
    EFI_STATUS Status;
    std::u16string Answer;
  };
  // The limit stops further characters but not the question: with 3 allowed, "456" is ignored
  // until Enter ends it. With 1, the first key ends it at once, even a 'q' that is no offered
  // answer, so judging the answer is left to the caller. ESC and the end of the input give the
  // same status and an empty answer.
  const Case Cases[] = {
      {"typed with a correction", u"Go To Line:", 6, [](auto &C) { C.QueueText(u"12x\b3\r"); },
       EFI_SUCCESS, u"123"},
      {"ESC empties the answer", u"Go To Line:", 6,
       [](auto &C) {
         C.QueueText(u"12");
         C.QueueKey(SCAN_ESC, 0);
       },
       EFI_NOT_READY, u""},
      {"no more than the most", u"Go To Line:", 3, [](auto &C) { C.QueueText(u"123456\r"); },
       EFI_SUCCESS, u"123"},
      {"a shifted capital and ':' are typed", u"File Name to Open:", 100,
       [](auto &C) {
         C.QueueText(u"fs0");
         C.QueueKey(SCAN_NULL, u':', EFI_LEFT_SHIFT_PRESSED);
         C.QueueKey(SCAN_NULL, u'A', EFI_RIGHT_SHIFT_PRESSED);
         C.QueueText(u"\r");
       },
       EFI_SUCCESS, u"fs0:A"},
      {"alt and control keys are not typed", u"File Name to Open:", 100,
       [](auto &C) {
         C.QueueKey(SCAN_NULL, u'x', EFI_LEFT_ALT_PRESSED);
         C.QueueKey(SCAN_NULL, u'y', EFI_LEFT_CONTROL_PRESSED);
         C.QueueKey(SCAN_NULL, u'z', EFI_LEFT_SHIFT_PRESSED | EFI_LEFT_ALT_PRESSED);
         C.QueueText(u"b\r");
       },
       EFI_SUCCESS, u"b"},
      {"one key ends a Yes/No question", u"File modified. Save (Yes/No/Cancel) ?", 1,
       [](auto &C) { C.QueueText(u"qy"); }, EFI_SUCCESS, u"q"},
      {"the end of the input ends the question", u"Go To Line:", 6,
       [](auto &C) {
         C.QueueText(u"7");
         C.Input().EndOfInput();
       },
       EFI_NOT_READY, u""},
  };
  for (const Case &Row1 : Cases) {
    Row1.Keys(Console);
    std::u16string Answer;
    EXPECT_EQ(Ask(Row1.Prompt, Row1.Max, &Answer), Row1.Status) << Row1.What;
    EXPECT_EQ(Answer, Row1.Answer) << Row1.What;
    // Removes keys a question did not take, such as the 'y' behind the 'q', which would otherwise
    // answer the next case.
    while (Console.Input().Queued() > 0) {
      EFI_KEY_DATA Key;
      (VOID) Console.Input().ReadKeyStrokeEx(&Key);
    }
  }
}

TEST_F(EditorBarsTest, QuestionLineShowsPromptAndAnswer) {
  // A place away from the bottom row, so that the checks below can tell a restored cursor from one
  // left in the question.
  EXPECT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 7, 4), EFI_SUCCESS);
  Console.QueueText(u"ab\bc");
  Console.Input().EndOfInput();
  std::u16string Answer;
  (VOID) Ask(u"Enter Search String:", 40, &Answer);
  // The backspace took the b from the screen too, and c stands in its place; the blanks after it
  // show that nothing is left over.
  EXPECT_EQ(Row(kRows).substr(0, 25), u"Enter Search String: ac  ");
  EXPECT_EQ(AttributeAt(1, kRows), 0x70);
  EXPECT_EQ(gST->ConOut->Mode->CursorColumn, 7) << "the cursor goes back";
  EXPECT_EQ(gST->ConOut->Mode->CursorRow, 4);
  EXPECT_EQ(gST->ConOut->Mode->Attribute, (INT32)kNormal);
}

TEST_F(EditorBarsTest, LongAnswersShowTheirTail) {
  // Field: 79 columns less the prompt of 70 and its blank: 8 characters.
  std::u16string Prompt(70, u'p');
  Console.QueueText(u"0123456789abcdef\r");
  std::u16string Answer;
  EXPECT_EQ(Ask(Prompt.c_str(), 100, &Answer), EFI_SUCCESS);
  EXPECT_EQ(Answer, u"0123456789abcdef");
  // Only the last 8 characters fit: 70 for the prompt and 1 for the blank put the field at offset
  // 71. The answer itself is kept whole.
  EXPECT_EQ(Row(kRows).substr(71, 8), u"89abcdef");
}

TEST_F(EditorBarsTest, OneKeyQuestionsAreNotEchoed) {
  Console.QueueText(u"n");
  std::u16string Answer;
  EXPECT_EQ(Ask(u"Find Next (Yes/No) ?", 1, &Answer), EFI_SUCCESS);
  EXPECT_EQ(Answer, u"n");
  // Two blanks after the prompt: the 'n' is in the answer but was not drawn.
  EXPECT_EQ(Row(kRows).substr(0, 22), u"Find Next (Yes/No) ?  ");
  // Asked again, the question takes the next key: it does not find its answer full.
  Console.QueueText(u"y");
  // Read again without a new set-up: prompt and limit still hold, while the answer starts empty.
  EXPECT_EQ(InputBarReadLine(kRows, kColumns), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(InputBarGetAnswer()), u"y");
}

// Each command notes that it ran; one answers EFI_NOT_FOUND as the hex editor's may.
std::u16string gRan;
[[nodiscard]] EFI_STATUS CommandA() {
  gRan += u"A";
  return EFI_SUCCESS;
}
// The status matches the one for a key without a command, so the tests can check that the two
// cases are kept apart.
[[nodiscard]] EFI_STATUS CommandB() {
  gRan += u"B";
  return EFI_NOT_FOUND;
}
[[nodiscard]] EFI_STATUS CommandHelp() {
  gRan += u"H";
  return EFI_SUCCESS;
}

TEST_F(EditorBarsTest, ControlKeysFindTheirSlots) {
  // The list is passed without a count; the entry with the null function ends it. Static, so that
  // it still exists when the fixture's destructor takes the menu down.
  static constexpr MAIN_MENU_ITEM kItems[] = {
      {9, 17, CommandA}, {10, 18, CommandB}, {0, 0, nullptr}};
  CONTROL_KEY_ACTIONS Actions = {};
  Actions.Slot[5] = CommandHelp;  // Ctrl-E
  Actions.Slot[17] = CommandB;    // Ctrl-Q
  Actions.Slot[9] = CommandA;     // Ctrl-I, which Tab also is
  ASSERT_EQ(MainMenuCreate(kItems, &Actions), EFI_SUCCESS);
  struct Case {
    const char *What;
    CHAR16 Char;
    UINT32 Shift;
    bool Runs;
    EFI_STATUS Status;
    const char16_t *Ran;
  };
  // This bit only says that the shift state was reported; it must not count as a pressed key.
  constexpr UINT32 V = EFI_SHIFT_STATE_VALID;
  const Case Cases[] = {
      {"control character", 0x05, 0, true, EFI_SUCCESS, u"H"},
      {"control character, valid state alone", 0x05, V, true, EFI_SUCCESS, u"H"},
      {"letter with left control", u'e', V | EFI_LEFT_CONTROL_PRESSED, true, EFI_SUCCESS, u"H"},
      {"capital with right control", u'E', V | EFI_RIGHT_CONTROL_PRESSED, true, EFI_SUCCESS, u"H"},
      {"control and shift", u'E', V | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED, false,
       EFI_NOT_FOUND, u""},
      {"control and a digit", u'5', V | EFI_LEFT_CONTROL_PRESSED, false, EFI_NOT_FOUND, u""},
      {"alt and a letter", u'e', V | EFI_LEFT_ALT_PRESSED, false, EFI_NOT_FOUND, u""},
      {"NUL has no slot", 0, 0, false, EFI_NOT_FOUND, u""},
      {"empty slot (Ctrl-W)", 0x17, 0, false, EFI_NOT_FOUND, u""},
      {"printable character", u'e', 0, false, EFI_NOT_FOUND, u""},
      {"Tab is Ctrl-I", 0x09, 0, true, EFI_SUCCESS, u"A"},
      {"a command's own EFI_NOT_FOUND", u'q', V | EFI_LEFT_CONTROL_PRESSED, true, EFI_NOT_FOUND,
       u"B"},
  };
  for (const Case &Row1 : Cases) {
    gRan.clear();
    // Starts FALSE for each case, so a TRUE can come only from this call.
    BOOLEAN Ran = FALSE;
    // The status alone is not enough: Ctrl-W has an empty slot and Ctrl-Q runs CommandB, and both
    // give EFI_NOT_FOUND. Ran tells them apart.
    EXPECT_EQ(MainMenuRunControlKey(Row1.Char, Row1.Shift, &Ran), Row1.Status) << Row1.What;
    EXPECT_EQ(Ran, Row1.Runs ? TRUE : FALSE) << Row1.What;
    EXPECT_EQ(gRan, Row1.Ran) << Row1.What;
  }
}

TEST_F(EditorBarsTest, FunctionKeysRunTheEntryAtTheirPlace) {
  static constexpr MAIN_MENU_ITEM kItems[] = {
      {9, 17, CommandA}, {10, 18, CommandB}, {0, 0, nullptr}};
  CONTROL_KEY_ACTIONS Actions = {};
  ASSERT_EQ(MainMenuCreate(kItems, &Actions), EFI_SUCCESS);
  // Needed because an unknown function key leaves its message in the status bar.
  ASSERT_EQ(StatusBarInit(), EFI_SUCCESS);
  gRan.clear();
  EXPECT_EQ(MainMenuRunFunctionKey(SCAN_F1), EFI_SUCCESS);
  // F2 runs the second entry and passes its status on. That is no unknown key, so the message
  // checked below stays empty.
  EXPECT_EQ(MainMenuRunFunctionKey(SCAN_F2), EFI_NOT_FOUND);
  EXPECT_EQ(gRan, u"AB");
  EXPECT_EQ(StatusBarGetText(), std::u16string(u""));
  // The menu has two entries, so F12 is past its end: nothing runs, the call succeeds and only the
  // message tells.
  EXPECT_EQ(MainMenuRunFunctionKey(SCAN_F12), EFI_SUCCESS);
  EXPECT_EQ(gRan, u"AB");
  EXPECT_EQ(StatusBarGetText(), std::u16string(u"Unknown Command"));
}

TEST_F(EditorBarsTest, ShiftMakesOnlyNonPrintableKeysModified) {
  struct Case {
    const char *What;
    UINT16 Scan;
    CHAR16 Char;
    UINT32 Shift;
    bool Modified;
  };
  constexpr UINT32 V = EFI_SHIFT_STATE_VALID;
  // Shift is overlooked only with a printable character, which already has it worked in. An arrow
  // has no character and Enter is a control character, so there it counts. Any other modifier
  // counts too, also together with Shift.
  const Case Cases[] = {
      {"no state", SCAN_NULL, u'a', 0, false},
      {"valid state alone", SCAN_NULL, u'a', V, false},
      {"shifted capital", SCAN_NULL, u'A', V | EFI_LEFT_SHIFT_PRESSED, false},
      {"shifted ':' (right shift)", SCAN_NULL, u':', V | EFI_RIGHT_SHIFT_PRESSED, false},
      {"shifted arrow", SCAN_UP, 0, V | EFI_LEFT_SHIFT_PRESSED, true},
      {"shifted Enter", SCAN_NULL, u'\r', V | EFI_LEFT_SHIFT_PRESSED, true},
      {"alt letter", SCAN_NULL, u'a', V | EFI_LEFT_ALT_PRESSED, true},
      {"logo letter", SCAN_NULL, u'a', V | EFI_RIGHT_LOGO_PRESSED, true},
      {"menu key", SCAN_NULL, u'a', V | EFI_MENU_KEY_PRESSED, true},
      {"system request", SCAN_NULL, u'a', V | EFI_SYS_REQ_PRESSED, true},
      {"shift and control", SCAN_NULL, u'A', V | EFI_LEFT_SHIFT_PRESSED | EFI_LEFT_CONTROL_PRESSED,
       true},
  };
  for (const Case &Row1 : Cases) {
    // Zeroed first, so the key state holds nothing but the shift bits of the case.
    EFI_KEY_DATA Key = {};
    Key.Key.ScanCode = Row1.Scan;
    Key.Key.UnicodeChar = Row1.Char;
    Key.KeyState.KeyShiftState = Row1.Shift;
    EXPECT_EQ(EditorKeyHasModifiers(&Key), Row1.Modified ? TRUE : FALSE) << Row1.What;
  }
}

}  // namespace
}  // namespace kest::shell::test
