// The line editor on the scripted console: keys in, the line and the screen grid out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "ShellCoreStrings.h"
#include "shell/core/FileObjects.h"
#include "shell/core/LineEditor.h"
#include "support/uefi/HiiPackageList.h"
#include "tests/shell/core/ConsoleFixture.h"

namespace kest::shell::test {
namespace {

constexpr char16_t kEnter = u'\r';
constexpr char16_t kBackspace = u'\b';
constexpr char16_t kTab = u'\t';
const char16_t kUp = Scan(SCAN_UP);
const char16_t kDown = Scan(SCAN_DOWN);
const char16_t kRight = Scan(SCAN_RIGHT);
const char16_t kLeft = Scan(SCAN_LEFT);
const char16_t kHome = Scan(SCAN_HOME);
const char16_t kEnd = Scan(SCAN_END);
const char16_t kInsert = Scan(SCAN_INSERT);
const char16_t kDelete = Scan(SCAN_DELETE);
const char16_t kPageUp = Scan(SCAN_PAGE_UP);
const char16_t kPageDown = Scan(SCAN_PAGE_DOWN);
const char16_t kF7 = Scan(SCAN_F7);
const char16_t kEscape = Scan(SCAN_ESC);

class LineEditorTest : public ConsoleFixture {
 public:
  using ConsoleFixture::ConsoleFixture;
  using ConsoleFixture::Cursor;
  using ConsoleFixture::OnKey;
  using ConsoleFixture::Row;

  // Prints the prompt, queues the keys and reads one line.
  std::u16string ReadLine(std::u16string_view Keys, UINTN BufferSize = 4000,
                          const std::u16string &Prompt = u"> ") {
    Print(Prompt);
    Queue(Keys);
    std::vector<CHAR16> Buffer(BufferSize / 2 + 1, u'?');
    UINTN Size = BufferSize;
    LastStatus = FileInterfaceStdIn.Read(&FileInterfaceStdIn, &Size, Buffer.data());
    LastSize = Size;
    EXPECT_EQ(Console.Input().Queued(), 0u) << "keys left over";
    return std::u16string(Buffer.data(), Size / 2);
  }

  static std::vector<std::u16string> History() {
    std::vector<std::u16string> Lines;
    for (LIST_LINK *Link = ShellInfoObject.HistoryList.ForwardLink;
         Link != &ShellInfoObject.HistoryList; Link = Link->ForwardLink) {
      Lines.push_back(
          static_cast<const CHAR16 *>(reinterpret_cast<BUFFER_LIST_ENTRY *>(Link)->Buffer));
    }
    return Lines;
  }

  EFI_STATUS LastStatus = EFI_SUCCESS;
  UINTN LastSize = 0;
};

struct EditCase {
  const char *Name;
  std::u16string Keys;
  std::u16string Line;
};

TEST_F(LineEditorTest, EditingKeysChangeTheLineAndTheScreenAlike) {
  const EditCase Cases[] = {
      {"InsertInTheMiddle", u"abc" + std::u16string{kLeft, kLeft} + u"X", u"aXbc"},
      {"OverwriteAfterInsertKey",
       u"abc" + std::u16string{kHome, kInsert} + u"X" + std::u16string{kInsert}, u"Xbc"},
      {"BackspaceInTheMiddle", u"abcd" + std::u16string{kLeft, kBackspace}, u"abd"},
      {"BackspaceAtTheStart", std::u16string{kBackspace} + u"a", u"a"},
      {"DeleteAtTheCursor", u"abcd" + std::u16string{kHome, kDelete}, u"bcd"},
      {"DeleteAtTheEnd", u"ab" + std::u16string{kDelete}, u"ab"},
      {"EscapeClears", u"abc" + std::u16string{kEscape} + u"x", u"x"},
      {"HomeAndEnd", u"bc" + std::u16string{kHome} + u"a" + std::u16string{kEnd} + u"d", u"abcd"},
      {"ControlCharactersIgnored",
       u"a\x01\x1b"
       u"b",
       u"ab"},
      {"ArrowsStopAtTheEnds", u"a" + std::u16string{kRight, kRight, kLeft, kLeft, kLeft} + u"b",
       u"ba"},
      {"UnknownScanCodeIgnored", u"a" + std::u16string{Scan(SCAN_F1)} + u"b", u"ab"},
  };
  UINTN Row = 0;
  for (const EditCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_EQ(ReadLine(Case.Keys + kEnter), Case.Line);
    EXPECT_EQ(LastStatus, EFI_SUCCESS);
    EXPECT_EQ(LastSize, Case.Line.size() * 2);
    EXPECT_EQ(this->Row(Row), u"> " + Case.Line);
    // Enter leaves the cursor at the start of the next row.
    EXPECT_EQ(Cursor(), std::make_pair(0, static_cast<INT32>(Row + 1)));
    Row++;
  }
}

// Random editing against a model of the line: after every key the screen shows the prompt and
// the model's line from where input began, and the cursor stands on the model's cursor. At the
// bottom row the line's start moves up as far as the longest line so far scrolled the screen.
void RandomEditing(LineEditorTest &Test, UINTN FirstRow) {
  constexpr UINTN kMaxStr = 150;  // a 300-byte buffer: the line wraps over two rows and a bit
  // Mostly typing, so the line fills and wraps; now and then a clear starts it again.
  const std::u16string Moves = {kLeft, kLeft, kRight, kHome, kEnd, kBackspace, kDelete, kInsert};
  std::mt19937 Random(12345);
  std::u16string Keys;
  for (int Count = 0; Count < 3000; Count++) {
    UINTN Pick = Random() % 400;
    Keys += Pick == 0    ? kEscape
            : Pick < 100 ? Moves[Pick % Moves.size()]
                         : static_cast<char16_t>(u'a' + Random() % 26);
  }
  ASSERT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 0, FirstRow), EFI_SUCCESS);

  std::u16string Line;
  UINTN Index = 0;
  bool Insert = true;
  UINTN Checked = 0;
  UINTN Longest = 0;
  bool Overflowed = false;  // a character did not fit since the last clear
  Test.OnKey = [&](const EFI_INPUT_KEY &) {
    Longest = std::max<UINTN>(Longest, Line.size());
    // Rows below the first that the longest line reached, and what of them the screen lacked.
    UINTN Below = (2 + Longest) / 80;
    UINTN Start = Below > 24 - FirstRow ? FirstRow - (Below - (24 - FirstRow)) : FirstRow;
    std::u16string Shown = u"> " + Line;
    for (UINTN Row = 0; Start + Row < 25 && Row < 3; Row++) {
      std::u16string Part = Row * 80 < Shown.size() ? Shown.substr(Row * 80, 80) : u"";
      Part.erase(Part.find_last_not_of(u' ') + 1);
      ASSERT_EQ(Test.Row(Start + Row), Part) << "after key " << Checked;
    }
    UINTN Cell = 2 + Index;
    ASSERT_EQ(Test.Cursor(),
              std::make_pair(static_cast<INT32>(Cell % 80), static_cast<INT32>(Start + Cell / 80)))
        << "after key " << Checked;
    if (Checked < Keys.size()) {
      char16_t Key = Keys[Checked];
      if (Key == kLeft) {
        Index -= Index > 0 ? 1 : 0;
      } else if (Key == kRight) {
        Index += Index < Line.size() ? 1 : 0;
      } else if (Key == kHome) {
        Index = 0;
      } else if (Key == kEnd) {
        Index = Line.size();
      } else if (Key == kBackspace) {
        if (Index > 0) {
          Line.erase(--Index, 1);
        }
      } else if (Key == kDelete) {
        if (Index < Line.size()) {
          Line.erase(Index, 1);
        }
      } else if (Key == kInsert) {
        Insert = !Insert;
      } else if (Key == kEscape) {
        Line.clear();
        Index = 0;
        Overflowed = false;
      } else if (Line.size() + 1 >= kMaxStr && (Insert || Index == Line.size())) {
        Overflowed = true;
      } else {
        if (Insert || Index == Line.size()) {
          Line.insert(Index, 1, Key);
        } else {
          Line[Index] = Key;
        }
        Index++;
      }
    }
    Checked++;
  };
  std::u16string Result = Test.ReadLine(Keys + kEnter, kMaxStr * 2);
  EXPECT_EQ(Checked, Keys.size() + 1);
  // A line that lost a character is refused whole.
  EXPECT_EQ(Result, Overflowed ? u"" : Line);
  EXPECT_EQ(Longest, kMaxStr - 1);
}

TEST_F(LineEditorTest, RandomEditingKeepsTheScreenOnTheLine) { RandomEditing(*this, 5); }
TEST_F(LineEditorTest, RandomEditingAtTheBottomKeepsTheScreenOnTheLine) {
  RandomEditing(*this, 24);
}

TEST_F(LineEditorTest, TheLineIsBoundByTheBufferAndNothingPastItIsWritten) {
  // 11 bytes hold five characters: four and the NUL.
  std::vector<UINT8> Bytes(16, 0xAB);
  Print(u"> ");
  Queue(u"abcd\r");
  UINTN Size = 11;
  ASSERT_EQ(FileInterfaceStdIn.Read(&FileInterfaceStdIn, &Size, Bytes.data()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Bytes.data())), u"abcd");
  EXPECT_EQ(Size, 8u);
  for (UINTN Index = 10; Index < Bytes.size(); Index++) {
    EXPECT_EQ(Bytes[Index], 0xAB) << Index;
  }
  // A line that does not fit is refused with a message, never run cut short.
  EXPECT_EQ(ReadLine(u"abcdef\r", 11), u"");
  EXPECT_EQ(LastStatus, EFI_SUCCESS);
  // In overwrite mode the middle can still change without losing a character.
  EXPECT_EQ(ReadLine(u"abcd" + std::u16string{kHome, kInsert} + u"XY\r", 10), u"XYcd");

  Size = 3;
  EXPECT_EQ(FileInterfaceStdIn.Read(&FileInterfaceStdIn, &Size, Bytes.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  Size = 8;
  EXPECT_EQ(FileInterfaceStdIn.Write(&FileInterfaceStdIn, &Size, Bytes.data()), EFI_UNSUPPORTED);
}

TEST_F(LineEditorTest, InsertModeStaysToggledForTheNextLine) {
  EXPECT_EQ(ReadLine(std::u16string{kInsert} + u"ab\r"), u"ab");
  EXPECT_FALSE(ShellInfoObject.InsertMode);
  EXPECT_EQ(ReadLine(u"cd" + std::u16string{kHome} + u"X\r"), u"Xd");
  EXPECT_EQ(ReadLine(std::u16string{kInsert} + u"cd" + std::u16string{kHome} + u"X\r"), u"Xcd");
  EXPECT_TRUE(ShellInfoObject.InsertMode);
}

// A line longer than a row wraps; the cursor follows the line across the row break.
TEST_F(LineEditorTest, AWrappedLineKeepsTheCursorOnItsCharacter) {
  std::u16string Long(100, u'x');
  std::vector<std::pair<INT32, INT32>> Seen;
  OnKey = [&](const EFI_INPUT_KEY &) { Seen.push_back(Cursor()); };
  std::u16string Keys =
      Long + kHome + std::u16string(78, kRight) + u"Y" + kLeft + kLeft + u"Z" + kEnter;
  std::u16string Line = ReadLine(Keys);
  std::u16string Expected = Long;
  Expected.insert(78, u"Y");
  Expected.insert(77, u"Z");
  EXPECT_EQ(Line, Expected);
  // Before Home, after Home, after the 78 moves, after "Y", after each Left.
  EXPECT_EQ(Seen[100], std::make_pair(22, 1));
  EXPECT_EQ(Seen[101], std::make_pair(2, 0));
  EXPECT_EQ(Seen[179], std::make_pair(0, 1));
  EXPECT_EQ(Seen[180], std::make_pair(1, 1));
  EXPECT_EQ(Seen[182], std::make_pair(79, 0));
  EXPECT_EQ(Rows(0, 2),
            (std::vector<std::u16string>{u"> " + Expected.substr(0, 78), Expected.substr(78)}));
}

// At the bottom of the screen the line scrolls the screen up and is still drawn from its start.
TEST_F(LineEditorTest, ALineAtTheBottomScrollsAndRedrawsFromItsNewStart) {
  ASSERT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 0, 24), EFI_SUCCESS);
  std::u16string Long(100, u'x');
  std::u16string Line = ReadLine(Long + kHome + u"S" + kEnd + kBackspace + kEnter);
  EXPECT_EQ(Line, u"S" + Long.substr(0, 99));
  // The line took two rows; Enter scrolled once more.
  EXPECT_EQ(Rows(22, 3),
            (std::vector<std::u16string>{u"> S" + Long.substr(0, 77), Long.substr(0, 22), u""}));
  EXPECT_EQ(Cursor(), std::make_pair(0, 24));
}

TEST_F(LineEditorTest, HistoryKeepsTheLast32LinesAndArrowsWrapAround) {
  // Up on an empty history changes nothing; an empty line is not kept.
  EXPECT_EQ(ReadLine(u"ab" + std::u16string{kUp, kDown} + u"\r"), u"ab");
  EXPECT_EQ(ReadLine(u"\r"), u"");
  EXPECT_EQ(History(), std::vector<std::u16string>{u"ab"});
  for (int Number = 1; Number <= 33; Number++) {
    std::u16string Text = u"line " + Wide(std::to_string(Number));
    ASSERT_EQ(ReadLine(Text + u"\r"), Text);
  }
  std::vector<std::u16string> Kept = History();
  ASSERT_EQ(Kept.size(), 32u);
  EXPECT_EQ(Kept.front(), u"line 2");
  EXPECT_EQ(Kept.back(), u"line 33");

  EXPECT_EQ(ReadLine(std::u16string{kUp} + u"\r"), u"line 33");
  // That line is now the newest; from the oldest Up wraps to the newest, Down the other way.
  EXPECT_EQ(ReadLine(std::u16string{kUp, kUp} + u"\r"), u"line 33");
  EXPECT_EQ(ReadLine(std::u16string{kDown} + u"\r"), u"line 4");
  EXPECT_EQ(ReadLine(std::u16string(33, kUp) + u"\r"), u"line 4");
  EXPECT_EQ(ReadLine(std::u16string{kDown, kUp} + u"\r"), u"line 4");
  // A recalled line replaces a longer one on the screen completely.
  EXPECT_EQ(ReadLine(u"a much longer line" + std::u16string{kUp} + u"\r"), u"line 4");
  EXPECT_EQ(Row(Cursor().second - 1), u"> line 4");
}

class TallLineEditorTest : public LineEditorTest {
 protected:
  TallLineEditorTest() : LineEditorTest({{80, 25}, {80, 50}}, 1) {}
};

TEST_F(TallLineEditorTest, F7ListsTheHistoryAndEndsWithAnEmptyLine) {
  ASSERT_EQ(ReadLine(u"one\r"), u"one");
  ASSERT_EQ(ReadLine(u"two\r"), u"two");
  EXPECT_EQ(ReadLine(u"par" + std::u16string{kF7}), u"");
  EXPECT_EQ(LastStatus, EFI_SUCCESS);
  EXPECT_EQ(LastSize, 0u);
  EXPECT_EQ(Rows(2, 4), (std::vector<std::u16string>{u"> par", u" 1. one", u" 2. two", u""}));
  EXPECT_EQ(History().size(), 2u);
}

// The candidates of a TAB come from a host directory.
class CompletionTest : public LineEditorTest {
 protected:
  CompletionTest() {
    WriteHostFile(Harness.HostPath("alpha.txt"), "a");
    std::filesystem::create_directories(Harness.HostPath("alpine"));
    WriteHostFile(Harness.HostPath("my file.txt"), "m");
    WriteHostFile(Harness.HostPath("sub dir/file.txt"), "f");
    std::filesystem::create_directories(Harness.HostPath("sub/d1"));
    std::filesystem::create_directories(Harness.HostPath("sub/d2"));
    WriteHostFile(Harness.HostPath("sub/f"), "f");
  }

  // The lines after 1, 2, ... Count TABs.
  std::vector<std::u16string> Tabs(const std::u16string &Typed, int Count) {
    std::vector<std::u16string> Lines;
    for (int Index = 1; Index <= Count; Index++) {
      Lines.push_back(ReadLine(Typed + std::u16string(Index, kTab) + u"\r"));
    }
    return Lines;
  }
};

TEST_F(CompletionTest, TabStepsThroughTheMatchesAndWrapsAround) {
  std::vector<std::u16string> Lines = Tabs(u"type al", 3);
  EXPECT_EQ(std::set<std::u16string>(Lines.begin(), Lines.begin() + 2),
            (std::set<std::u16string>{u"type alpha.txt", u"type alpine"}));
  EXPECT_EQ(Lines[2], Lines[0]);
  // "cd" takes directories only, and never "." or "..".
  EXPECT_EQ(Tabs(u"cd al", 2), (std::vector<std::u16string>{u"cd alpine", u"cd alpine"}));
  Lines = Tabs(u"  CD sub\\", 3);
  EXPECT_EQ(std::set<std::u16string>(Lines.begin(), Lines.begin() + 2),
            (std::set<std::u16string>{u"  CD sub\\d1", u"  CD sub\\d2"}));
  EXPECT_EQ(Lines[2], Lines[0]);
  // A word with a map name is not made absolute; files and directories both complete.
  Lines = Tabs(u"type FS0:\\sub\\", 4);
  EXPECT_EQ(std::set<std::u16string>(Lines.begin(), Lines.begin() + 3),
            (std::set<std::u16string>{u"type FS0:\\sub\\d1", u"type FS0:\\sub\\d2",
                                      u"type FS0:\\sub\\f"}));
  EXPECT_EQ(Lines[3], Lines[0]);
}

TEST_F(CompletionTest, NamesWithSpacesAreQuotedAndQuotedWordsComplete) {
  EXPECT_EQ(ReadLine(u"type my\t\r"), u"type \"my file.txt\"");
  EXPECT_EQ(Row(0), u"> type \"my file.txt\"");
  EXPECT_EQ(ReadLine(u"type \"sub dir\\f\t\r"), u"type \"sub dir\\file.txt");
  EXPECT_EQ(ReadLine(u"type \\alp\t\t\t\r").substr(0, 9), u"type \\alp");
  // Nothing matches: the line stays; another key ends a completion.
  EXPECT_EQ(ReadLine(u"type zz\t\r"), u"type zz");
  EXPECT_EQ(ReadLine(u"cd alp\tX\t\r"), u"cd alpineX");
}

// The pattern is sized from the directory and the word: a deep current directory and a short
// line buffer complete without running past the pattern.
TEST_F(CompletionTest, ALongCurrentDirectoryAndAShortBufferComplete) {
  std::string Deep(120, 'd');
  WriteHostFile(Harness.HostPath(Deep + "/abc"), "x");
  ASSERT_EQ(Harness.Shell()->SetCurDir(nullptr, (u"FS0:\\" + Wide(Deep)).c_str()), EFI_SUCCESS);
  EXPECT_EQ(ReadLine(u"a\t\r", 24), u"abc");
}

// Page Up shows earlier output; the next other key brings the view back before it is drawn.
TEST_F(LineEditorTest, PageUpScrollsBackAndTypingReturnsToTheBottom) {
  for (int Number = 1; Number <= 60; Number++) {
    Print(u"line " + Wide(std::to_string(Number)) + u"\r\n");
  }
  std::vector<std::u16string> Tops;
  OnKey = [&](const EFI_INPUT_KEY &) { Tops.push_back(Row(0)); };
  EXPECT_EQ(ReadLine(std::u16string{kPageUp, kPageUp, kPageUp, kPageUp, kPageDown} + u"x\r"), u"x");
  EXPECT_EQ(Tops, (std::vector<std::u16string>{u"line 37", u"line 25", u"line 13", u"line 1",
                                               u"line 1", u"line 13", u"line 37"}));
  EXPECT_EQ(Row(23), u"> x");
  EXPECT_EQ(Row(0), u"line 38");
}

TEST_F(LineEditorTest, F7StopsForEnterWhenTheScreenIsFull) {
  constexpr EFI_GUID kCoreGuid = {
      0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
  ShellInfoObject.HiiHandle = HiiAddPackageList(&kCoreGuid, nullptr, ShellCoreStrings, nullptr);
  ASSERT_NE(ShellInfoObject.HiiHandle, nullptr);
  for (int Number = 1; Number <= 30; Number++) {
    std::u16string Text = u"l" + Wide(std::to_string(Number));
    ASSERT_EQ(ReadLine(Text + u"\r"), Text);
  }
  ASSERT_EQ(ReadLine(std::u16string{kF7, kEnter}), u"");
  // 24 entries fit before the prompt, which the Enter answers.
  std::vector<std::u16string> Screen = Rows(0, 25);
  auto Prompt = std::find(Screen.begin(), Screen.end(), u"Press ENTER to continue:");
  ASSERT_NE(Prompt, Screen.end());
  EXPECT_EQ(*(Prompt - 1), u"24. l24");
  EXPECT_EQ(*(Prompt + 1), u"25. l25");
  EXPECT_EQ(Screen[23], u"30. l30");
  HiiRemovePackageList(ShellInfoObject.HiiHandle);
}

}  // namespace
}  // namespace kest::shell::test
