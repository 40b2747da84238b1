// The text editor on the scripted console: files stored back byte for byte, the edits and
// commands as a person types them, the messages, and the faults it must not have (a failed save
// that loses the old file, shifted keys, a pointer axis without resolution).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Protocol/SimplePointer.h"
#include "host/storage/PlatformStorage.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDebug1CommandsLib/EditFixture.h"

namespace kest::shell::test {
namespace {

using namespace std::string_literals;

// Each test writes its files on the host, queues keys and picture markers, and only then calls
// Edit, which runs the command over that queue in one go. So keys must be queued before Edit, and
// results are read after it. Results come from the stored bytes, from the pictures in Shots, or
// from what the console still shows once the command has returned. ShotRow counts rows from 1,
// Console.Row from 0. Tables of cases share one fixture: each case writes its file anew, while
// Shots keeps growing over several runs unless a test clears it.
const std::string kUcs2Mark = "\xFF\xFE";

// Low byte first, then a zero byte, after the mark: "ab" becomes FF FE 61 00 62 00. Fit for
// characters up to 0xFF only; higher ones are written out as bytes in the tests.
std::string Ucs2(const std::string &Ascii) {
  std::string Bytes = kUcs2Mark;
  for (char Char : Ascii) {
    Bytes += Char;
    Bytes += '\0';
  }
  return Bytes;
}

TEST_F(EditTest, FilesAreStoredBackByteForByte) {
  struct Case {
    const char *What;
    std::string Bytes;
  };
  // Texts with a NUL inside are built with their length, since a plain literal would end at the
  // first NUL: 80 FF, blank, x, 00, y, CR, LF are the 8 bytes. The last UCS-2 case is U+263A and a
  // CR LF, 6 bytes after the mark.
  const Case Cases[] = {
      {"CR LF between two lines", "a\r\nb"},
      {"ending in CR LF", "a\r\n"},
      {"mixed line ends", "one\ntwo\r\nthree\rfour\n\rfive\n"},
      {"blank lines", "\n\n\r\n\n"},
      {"one byte is ASCII", "A"},
      {"bytes above 0x7F and a NUL", std::string("\x80\xFF x\0y\r\n", 8)},
      {"UCS-2", Ucs2("x\r\ny\nz")},
      {"UCS-2 mark alone", kUcs2Mark},
      {"UCS-2 above 0xFF", kUcs2Mark + std::string("\x3A\x26\r\0\n\0", 6)},
      {"empty", ""},
  };
  for (const Case &Row : Cases) {
    WriteHostFile(Harness.HostPath("round.txt"), Row.Bytes);
    // Saved under its own name (Ctrl-S, Enter) although unchanged, then left.
    Ctrl('s');
    // Enter alone accepts the current name; a name typed before it would become the target
    // instead.
    Type(u"\r");
    // No answer is queued behind Ctrl-Q, because a buffer just saved leaves nothing to ask about.
    Ctrl('q');
    SHELL_STATUS Status = Edit(u"edit round.txt");
    EXPECT_EQ(Status, SHELL_SUCCESS) << Row.What;
    EXPECT_EQ(ReadHostFile(Harness.HostPath("round.txt")), Row.Bytes) << Row.What;
  }
  // All cases reuse round.txt, so one directory entry is right after ten saves. A helper file that
  // a save left behind would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Harness.Directory()),
                          std::filesystem::directory_iterator()),
            1)
      << "nothing is left beside the file";
}

TEST_F(EditTest, EditsGiveTheTextTyped) {
  struct Case {
    const char *What;
    std::string Before;
    // Only queues keys; the editor sees them later, when Edit runs. The parameter is an EditTest,
    // so the lambdas can reach just the public key helpers.
    std::function<void(EditTest &)> Keys;
    std::string After;
  };
  const Case Cases[] = {
      {"typing inserts", "abc\n", [](EditTest &T) { T.Type(u"xy"); }, "xyabc\n"},
      {"overwrite mode", "abc\n",
       [](EditTest &T) {
         // The editor starts in insert mode, as the case before shows, so one press of Insert
         // switches to overwriting: X and Y replace a and b, and c stays.
         T.Key(SCAN_INSERT);
         T.Type(u"XY");
       },
       "XYc\n"},
      {"Enter splits a line and the new line takes the end in force", "a\nbc\r\nd",
       [](EditTest &T) {
         T.Key(SCAN_DOWN);
         T.Key(SCAN_RIGHT);
         // The cursor stands between b and c. Both halves end in CR LF afterwards, although the
         // first line of the text ends in a lone LF.
         T.Type(u"\r");
       },
       "a\nb\r\nc\r\nd"},
      {"Backspace at a line's start joins it to the line above", "ab\r\ncd\n",
       [](EditTest &T) {
         T.Key(SCAN_DOWN);
         // The joined line keeps the end of the upper line: "ab" CR LF and "cd" LF give "abcd" CR
         // LF, and the LF is lost.
         T.Type(u"\b");
       },
       "abcd\r\n"},
      {"Delete at a line's end joins the next line", "ab\ncd\r\nef",
       [](EditTest &T) {
         T.Key(SCAN_END);
         // Same rule from the other side: the LF after "ab" survives and the CR LF after "cd"
         // goes.
         T.Key(SCAN_DELETE);
       },
       "abcd\nef"},
      {"Delete at the end of the last line does nothing", "ab",
       [](EditTest &T) {
         T.Key(SCAN_END);
         T.Key(SCAN_DELETE);
         // Typed to show that the Delete moved neither text nor cursor, and to give the buffer a
         // change to save.
         T.Type(u"!");
       },
       "ab!"},
      {"replace all does not search the inserted text", "xa\nbab\n",
       [](EditTest &T) {
         T.Ctrl('r');
         // Search for "a", replace by "aa", then 'a' for all. The search must go on behind the
         // inserted text; otherwise it would find its own "aa" again and never finish.
         T.Type(u"a\raa\ra");
       },
       "xaa\nbaab\n"},
      {"replace one, skip one, stop", "a a a\n",
       [](EditTest &T) {
         T.Ctrl('r');
         // After the two strings come two answers for each match: replace it, then look for the
         // next. The pairs are y y, n y and y n, so the first and third "a" change and the search
         // stops there.
         T.Type(u"a\rbb\ryynyyn");
       },
       "bb a bb\n"},
      {"an empty replacement deletes", "xay\n",
       [](EditTest &T) {
         T.Ctrl('r');
         // The second Enter directly after the first leaves the replacement empty, then 'a'
         // applies it to all matches.
         T.Type(u"a\r\ra");
       },
       "xy\n"},
      {"cut and paste twice", "one\ntwo\nthree",
       [](EditTest &T) {
         // Cuts "one", which brings the cursor onto "two"; Down moves it to "three", and the
         // pastes go in above that line.
         T.Ctrl('k');
         T.Key(SCAN_DOWN);
         T.Ctrl('u');
         // A paste does not use up the cut line, so the second one inserts "one" again.
         T.Ctrl('u');
       },
       "two\none\none\nthree"},
      {"cutting the last line leaves an empty line", "one\ntwo",
       [](EditTest &T) {
         T.Key(SCAN_DOWN);
         // "one" keeps its LF, and what follows it is an empty last line, so the file ends in the
         // line end.
         T.Ctrl('k');
       },
       "one\n"},
      {"go to line, then search and find next", "ab\ncd\nab ab\n",
       [](EditTest &T) {
         T.Ctrl('g');
         T.Type(u"2\r");
         T.Ctrl('f');
         T.Type(u"ab\ry");
         T.Type(u"n!");
       },
       "ab\ncd\nab !ab\n"},
  };
  for (const Case &Row : Cases) {
    WriteHostFile(Harness.HostPath("e.txt"), Row.Before);
    Row.Keys(*this);
    Ctrl('q');
    // Answers the question whether to save the changed buffer, so that the edits reach the disk
    // for the comparison below.
    Type(u"y");
    EXPECT_EQ(Edit(u"edit e.txt"), SHELL_SUCCESS) << Row.What;
    EXPECT_EQ(ReadHostFile(Harness.HostPath("e.txt")), Row.After) << Row.What;
  }
}

TEST_F(EditTest, ScreenShowsTheFileAndTheCursor) {
  // The "% s" in the text would be taken as a directive if the editor passed file text to a print
  // function as its format.
  WriteHostFile(Harness.HostPath("s.txt"), "100% sure\nsecond\n");
  Shot();
  Key(SCAN_DOWN);
  Key(SCAN_END);
  Shot();
  Ctrl('q');
  EXPECT_EQ(Edit(u"edit s.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ShotRow(0, 1), u"UEFI EDIT s.txt                       ASCII");
  EXPECT_EQ(ShotRow(0, 2), u"100% sure");
  EXPECT_EQ(ShotRow(0, 3), u"second");
  // Two line ends make three lines, as the empty one after the last LF counts too.
  EXPECT_EQ(ShotRow(0, 25),
            u" 1,1       3 Lines Read                                    "
            u"|INS|   Help: Ctrl-E");
  // End stands after the six letters of "second", thus column 7. The twelfth character is a blank
  // where the '3' of the message stood, so the keys in between removed the message.
  EXPECT_EQ(ShotRow(1, 25).substr(0, 12), u" 2,7        ");
  // Left: the screen cleared, nothing printed.
  EXPECT_EQ(Trimmed(Console.Row(0)), u"");
}

TEST_F(EditTest, LongFilesScrollByLinesAndColumns) {
  std::string Text;
  for (int Line = 1; Line <= 40; Line++) {
    Text += "line " + std::to_string(Line) + "\n";
  }
  Text += std::string(100, 'w') + "x\n";
  WriteHostFile(Harness.HostPath("long.txt"), Text);
  // Down from the bottom text row (23 rows of text) scrolls by one.
  for (int Step = 0; Step < 23; Step++) {
    Key(SCAN_DOWN);
  }
  Shot();
  Key(SCAN_PAGE_DOWN);  // to the last line, the empty one after the line end
  Key(SCAN_UP);
  Key(SCAN_END);
  Shot();
  Ctrl('g');
  // The digits count as hexadecimal as soon as a letter is among them: 1 * 16 + 10 = 26.
  Type(u"1A\r");  // hexadecimal: line 26
  Shot();
  Ctrl('q');
  EXPECT_EQ(Edit(u"edit long.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ShotRow(0, 2), u"line 2");
  EXPECT_EQ(ShotRow(0, 24), u"line 24");
  EXPECT_EQ(ShotRow(0, 25).substr(0, 6), u" 24,1 ");
  // Line 41 is 101 characters: the cursor after it in column 80, the text scrolled.
  EXPECT_EQ(ShotRow(1, 25).substr(0, 8), u" 41,102 ");
  EXPECT_EQ(ShotRow(1, 23), std::u16string(78, u'w') + u"x");
  EXPECT_EQ(ShotRow(2, 25).substr(0, 6), u" 26,1 ");
}

TEST_F(EditTest, CommandsReportWhatTheyCannotDo) {
  struct Case {
    const char *What;
    std::string File;
    std::function<void(EditTest &)> Keys;
    std::u16string Message;
  };
  const Case Cases[] = {
      {"no such line", "a\n",
       [](EditTest &T) {
         T.Ctrl('g');
         // The text has two lines, the empty one after the LF included, so 9 is past the end.
         T.Type(u"9\r");
       },
       u"No Such Line"},
      {"line 0", "a\n",
       [](EditTest &T) {
         T.Ctrl('g');
         T.Type(u"0\r");
       },
       u"No Such Line"},
      {"not found", "a\n",
       [](EditTest &T) {
         T.Ctrl('f');
         T.Type(u"zz\r");
       },
       u"Search String Not Found"},
      {"nothing to cut", "", [](EditTest &T) { T.Ctrl('k'); }, u"Nothing to Cut"},
      {"nothing to paste", "a", [](EditTest &T) { T.Ctrl('u'); }, u"No Line to Paste"},
      {"F11 has no command", "a", [](EditTest &T) { T.Key(SCAN_F11); }, u"Unknown Command"},
      {"Ctrl-W outside the help", "a", [](EditTest &T) { T.Ctrl('w'); }, u"Unknown Command"},
      {"Alt and a letter", "a", [](EditTest &T) { T.Press(u'x', EFI_LEFT_ALT_PRESSED); },
       u"Unknown Command"},
      {"ESC", "a", [](EditTest &T) { T.Key(SCAN_ESC); }, u"Unknown Command"},
      {"an invalid name to save", "a",
       [](EditTest &T) {
         T.Ctrl('s');
         T.Type(u"a*b\r");
       },
       u"Invalid File Name"},
  };
  for (const Case &Row : Cases) {
    WriteHostFile(Harness.HostPath("m.txt"), Row.File);
    Row.Keys(*this);
    // Must come before Ctrl-Q: the marker ends the pass without a key, so the message is still on
    // the status line when the picture is taken.
    Shot();
    Ctrl('q');
    // Answers the save question should a case have changed the buffer; if nothing is asked, Edit
    // drops the key.
    Type(u"n");
    // Drops the picture of the case before, so that index 0 is this case's. The marker queued
    // above is not touched, as its picture is taken only while Edit runs.
    Shots.clear();
    EXPECT_EQ(Edit(u"edit m.txt"), SHELL_SUCCESS) << Row.What;
    std::u16string Status = ShotRow(0, 25);
    EXPECT_NE(Status.find(Row.Message), std::u16string::npos) << Row.What << ": " << Narrow(Status);
  }
}

TEST_F(EditTest, ShiftedCharactersAreTyped) {
  // A console that reports the shift of capitals and ':'.
  WriteHostFile(Harness.HostPath("k.txt"), "");
  // Shift is part of how such a character is made. If the editor took it for a command key, 'F'
  // and ':' would be missing from the file and only the x would arrive.
  Console.QueueKey(SCAN_NULL, u'F', EFI_LEFT_SHIFT_PRESSED);
  Console.QueueKey(SCAN_NULL, u':', EFI_RIGHT_SHIFT_PRESSED);
  Type(u"x");
  Ctrl('q');
  Type(u"y");
  EXPECT_EQ(Edit(u"edit k.txt"), SHELL_SUCCESS);
  // The empty file counts as ASCII, so no UCS-2 mark is written before the text.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("k.txt")), "F:x");
}

TEST_F(EditTest, SavingUnderAnotherName) {
  WriteHostFile(Harness.HostPath("a.txt"), "new text\n");
  WriteHostFile(Harness.HostPath("b.txt"), "old b\n");
  WriteHostFile(Harness.HostPath("c.txt"), "old c\n");
  Ctrl('s');
  // The 'n' answers the question whether to overwrite b.txt. Without it the next key, Ctrl-S,
  // would go to that question.
  Type(u"b.txt\rn");  // exists: not overwritten on N
  Ctrl('s');
  Type(u"c.txt\ry");  // overwritten on Y
  Shot();
  Ctrl('s');
  Type(u"d.txt\r");  // new: written at once
  Shot();
  Ctrl('q');
  EXPECT_EQ(Edit(u"edit a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("b.txt")), "old b\n");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("c.txt")), "new text\n");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("d.txt")), "new text\n");
  // The saves went to c.txt and d.txt, so a.txt still holds what the test wrote; leaving asks
  // nothing, as the buffer was never edited.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("a.txt")), "new text\n");
  // The buffer took each new name.
  EXPECT_EQ(ShotRow(0, 1).substr(0, 15), u"UEFI EDIT c.txt");
  EXPECT_EQ(ShotRow(1, 1).substr(0, 15), u"UEFI EDIT d.txt");
}

TEST_F(EditTest, AFullVolumeDuringSaveKeepsTheOldFileWhole) {
  // 17 + 3002 = 3019 bytes. With the 2000 typed letters the new text needs 5019, far more than the
  // 1000 bytes left free below.
  const std::string Old = "the old content\r\n" + std::string(3000, 'o') + "\r\n";
  WriteHostFile(Harness.HostPath("full.txt"), Old);
  Type(std::u16string(2000, u'n'));
  Ctrl('s');
  Type(u"\r");
  Shot();
  Ctrl('q');
  // Refuses the save on leaving, which would otherwise be tried once more on the full volume.
  Type(u"n");
  // Set after the old file is written and before Edit, since the queued save happens inside Edit.
  Harness.Storage().Volume(0)->Faults().SetFreeSpace(1000);
  EXPECT_EQ(Edit(u"edit full.txt"), SHELL_SUCCESS);
  Harness.Storage().Volume(0)->Faults().Clear();
  // Holds only if the save does not write over the old file before the new text is completely
  // stored.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("full.txt")), Old);
  EXPECT_NE(ShotRow(0, 25).find(u"Disk Error. Try Again"), std::u16string::npos)
      << Narrow(ShotRow(0, 25));
  EXPECT_NE(ShotRow(0, 1).find(u"Modified"), std::u16string::npos) << "the buffer keeps its edits";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Harness.Directory()),
                          std::filesystem::directory_iterator()),
            1)
      << "the half-written file is gone";
}

TEST_F(EditTest, ReadOnlyFilesAreNotChanged) {
  WriteHostFile(Harness.HostPath("ro.txt"), "keep\n");
  // Must be done before the editor opens the file, which finds out there that it is read-only.
  std::filesystem::permissions(Harness.HostPath("ro.txt"), std::filesystem::perms::owner_read);
  Type(u"x");
  Shot();
  Ctrl('k');
  Shot();
  Ctrl('s');
  Type(u"\r");
  // The third picture: typing and cutting are refused by the editor itself, the save with a
  // different message.
  Shot();
  Ctrl('q');
  EXPECT_EQ(Edit(u"edit ro.txt"), SHELL_SUCCESS);
  // Write permission is given back before the checks, so that a failing one does not leave a
  // read-only file in the test directory.
  std::filesystem::permissions(Harness.HostPath("ro.txt"), std::filesystem::perms::owner_all);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("ro.txt")), "keep\n");
  EXPECT_NE(ShotRow(0, 1).find(u"ReadOnly"), std::u16string::npos) << Narrow(ShotRow(0, 1));
  EXPECT_NE(ShotRow(0, 25).find(u"Read Only File Can Not Be Modified"), std::u16string::npos);
  EXPECT_NE(ShotRow(1, 25).find(u"Read Only File Can Not Be Modified"), std::u16string::npos);
  EXPECT_NE(ShotRow(2, 25).find(u"Access Denied"), std::u16string::npos) << Narrow(ShotRow(2, 25));
}

TEST_F(EditTest, SwitchingToAsciiWarnsOfCharactersItCannotHold) {
  // 'a' and U+263A, low byte first. Only the second does not fit into one byte.
  WriteHostFile(Harness.HostPath("wide.txt"), kUcs2Mark + std::string("a\0\x3A\x26", 4));
  WriteHostFile(Harness.HostPath("narrow.txt"), Ucs2("ab"));
  // Shots is not cleared between the two runs, so picture 0 belongs to wide.txt and picture 1 to
  // narrow.txt.
  for (const char *Name : {"wide.txt", "narrow.txt"}) {
    Ctrl('t');
    Shot();
    Ctrl('q');
    // Switching the kind counts as a change although no character was edited, so leaving asks
    // whether to save.
    Type(u"y");
    EXPECT_EQ(Edit(u"edit " + Wide(Name)), SHELL_SUCCESS);
  }
  EXPECT_NE(ShotRow(0, 25).find(u"Characters Above 0xFF Keep Only Their Low Byte"),
            std::u16string::npos)
      << Narrow(ShotRow(0, 25));
  EXPECT_NE(ShotRow(0, 1).find(u"ASCII"), std::u16string::npos);
  EXPECT_EQ(ShotRow(1, 25).find(u"Characters Above"), std::u16string::npos);
  // As warned: the low bytes.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("wide.txt")), "a:");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("narrow.txt")), "ab");
}

TEST_F(EditTest, HelpStaysUntilControlW) {
  WriteHostFile(Harness.HostPath("h.txt"), "text\n");
  Ctrl('e');
  Shot();
  Key(SCAN_ESC);  // does not close it
  Type(u"x");
  // The right Control key with a plain letter, where the Ctrl helper uses the left one: both must
  // close the help.
  Console.QueueKey(SCAN_NULL, u'w', EFI_RIGHT_CONTROL_PRESSED);
  Shot();
  // Leaves without a question, which needs that the 'x' typed into the help has not reached the
  // buffer.
  Ctrl('q');
  EXPECT_EQ(Edit(u"edit h.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ShotRow(0, 2), u"Help");
  EXPECT_EQ(ShotRow(0, 6), u"Ctrl-G        F1             Go To Line");
  EXPECT_EQ(ShotRow(0, 16), u"Use Ctrl-W to exit this help");
  EXPECT_EQ(ShotRow(0, 24), u"-----------   ------------   -----------------");
  EXPECT_EQ(ShotRow(1, 2), u"text");
  EXPECT_EQ(ShotRow(1, 3), u"");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("h.txt")), "text\n") << "keys in the help edit nothing";
}

TEST_F(EditTest, MessagesOutsideTheEditor) {
  std::filesystem::create_directory(Harness.HostPath("dir"));
  // Three bytes after the mark are one and a half characters, so the text cannot be split into
  // 16-bit units.
  WriteHostFile(Harness.HostPath("odd.txt"), kUcs2Mark + "abc");
  struct Case {
    const char *What;
    std::u16string Line;
    SHELL_STATUS Status;
    std::u16string Printed;
  };
  const Case Cases[] = {
      {"a directory", u"edit dir", SHELL_SUCCESS, u"edit: Directory Can Not Be Edited"},
      {"UCS-2 of an odd size", u"edit odd.txt", SHELL_SUCCESS, u"edit: File Format Wrong"},
      {"two files", u"edit a b", SHELL_INVALID_PARAMETER, u"edit: Too many arguments."},
      {"an unknown flag", u"edit -x", SHELL_INVALID_PARAMETER, u"edit: Unknown flag - '-x'"},
  };
  for (const Case &Row : Cases) {
    EXPECT_EQ(Edit(Row.Line), Row.Status) << Row.What;
    // Three rows are joined, so the check does not depend on which of them the message is printed
    // on.
    std::u16string Screen;
    for (UINTN Index = 0; Index < 3; Index++) {
      Screen += Trimmed(Console.Row(Index)) + u"\n";
    }
    EXPECT_NE(Screen.find(Row.Printed), std::u16string::npos) << Row.What << ": " << Narrow(Screen);
    // Puts the cursor back to the top and removes the message, so the next case can neither print
    // below the rows read nor match old text.
    EXPECT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
  }
}

TEST_F(EditTest, WithoutANameANewFileIsMadeOnlyWhenSaved) {
  WriteHostFile(Harness.HostPath("NewFile0.txt"), "taken");
  Shot();
  Ctrl('q');
  EXPECT_EQ(Edit(u"edit"), SHELL_SUCCESS);
  EXPECT_EQ(ShotRow(0, 1).substr(0, 22), u"UEFI EDIT NewFile1.txt");
  EXPECT_NE(ShotRow(0, 1).find(u"UNICODE"), std::u16string::npos);
  EXPECT_NE(ShotRow(0, 25).find(u"0 Lines Read"), std::u16string::npos);
  // The name was only proposed. The second run gets the same NewFile1.txt again because the first
  // one left nothing on the disk.
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("NewFile1.txt")));
  Type(u"hi");
  Ctrl('q');
  Type(u"y");
  EXPECT_EQ(Edit(u"edit"), SHELL_SUCCESS);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("NewFile1.txt")), Ucs2("hi"));
}

TEST_F(EditTest, ANewFileInANewDirectoryLeavesNothingUntilSaved) {
  // Square brackets form a pattern in shell file names; here they must be taken as the plain name
  // of the directory.
  std::filesystem::create_directory(Harness.HostPath("x[1]"));
  // One directory does not exist yet, the other does: leaving must remove what the editor made and
  // keep what it found.
  for (const char *Name : {"made\\new.txt", "x[1]\\new.txt"}) {
    Ctrl('q');
    EXPECT_EQ(Edit(u"edit " + Wide(Name)), SHELL_SUCCESS) << Name;
  }
  EXPECT_FALSE(std::filesystem::exists(Harness.HostPath("made")));
  EXPECT_TRUE(std::filesystem::is_directory(Harness.HostPath("x[1]"))) << "it was there before";
  EXPECT_TRUE(std::filesystem::is_empty(Harness.HostPath("x[1]")));
  Type(u"hi");
  Ctrl('q');
  Type(u"y");
  EXPECT_EQ(Edit(u"edit made\\new.txt"), SHELL_SUCCESS);
  // The s suffix keeps the NUL bytes in the string: mark, 'h' 00, 'i' 00.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("made/new.txt")), "\xFF\xFEh\0i\0"s);
}

TEST_F(EditTest, TheEndOfTheInputEndsTheEditor) {
  WriteHostFile(Harness.HostPath("end.txt"), "abc");
  Type(u"x");
  // No Ctrl-Q is queued, so after the 'x' the editor meets the end of the input that Edit sets.
  EXPECT_EQ(Edit(u"edit end.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Trimmed(Console.Row(0)), u"edit: Input Ended, Changes Not Saved");
  EXPECT_EQ(ReadHostFile(Harness.HostPath("end.txt")), "abc");
}

TEST_F(EditTest, OpeningAnotherFile) {
  WriteHostFile(Harness.HostPath("one.txt"), "one\n");
  WriteHostFile(Harness.HostPath("two.txt"), "two\n");
  std::filesystem::create_directory(Harness.HostPath("sub"));
  Type(u"1");
  Ctrl('o');
  Type(u"y");      // the change is saved first
  // Asked for a name after the save; since the change is stored by then, the second Ctrl-O below
  // goes straight to the name.
  Type(u"sub\r");  // a directory: the current file stays
  Shot();
  Ctrl('o');
  Type(u"two.txt\r");
  Shot();
  Ctrl('q');
  EXPECT_EQ(Edit(u"edit one.txt"), SHELL_SUCCESS);
  EXPECT_EQ(ReadHostFile(Harness.HostPath("one.txt")), "1one\n");
  EXPECT_NE(ShotRow(0, 25).find(u"Directory Can Not Be Edited"), std::u16string::npos)
      << Narrow(ShotRow(0, 25));
  // The failed opening left the buffer alone: still the first file, with the 1 typed before its
  // text.
  EXPECT_EQ(ShotRow(0, 2), u"1one");
  EXPECT_EQ(ShotRow(1, 1).substr(0, 17), u"UEFI EDIT two.txt");
  EXPECT_EQ(ShotRow(1, 2), u"two");
}

// A shell that reports no current directory and notes what the editor makes current.
std::vector<std::u16string> gCurrentDirectoriesSet;
const CHAR16 *EFIAPI NoCurrentDirectory(const CHAR16 *) { return nullptr; }
// Reports success so that the caller goes on as if the directory had been set. A null path is
// noted as text, because a string cannot be built from a null pointer.
[[nodiscard]] EFI_STATUS EFIAPI NoteCurrentDirectory(const CHAR16 *, const CHAR16 *Directory) {
  gCurrentDirectoriesSet.push_back(Directory == nullptr ? u"(null)" : Directory);
  return EFI_SUCCESS;
}

TEST_F(EditTest, WithoutACurrentDirectoryAShortPathNamesNone) {
  EFI_SHELL_PROTOCOL *Shell = Harness.Shell();
  auto GetCurDir = Shell->GetCurDir;
  auto SetCurDir = Shell->SetCurDir;
  struct Case {
    const CHAR16 *Path;
    std::vector<std::u16string> Set;
  };
  // Two and three characters are the edge: once three are dropped nothing is left, and no
  // directory may be set. In the long path "fs1:\" remains, as the cut comes after the first
  // backslash and before the ';'.
  const Case Cases[] = {
      {nullptr, {}},
      {u"ab", {}},
      {u"abc", {}},
      // The first three characters go, then the rest up to a ';' or just after a '\'.
      {u"..;fs1:\\tools\\;fs0:\\", {u"fs1:\\"}},
      {u"..;tools;x", {u"tools"}},
  };
  for (const Case &Row : Cases) {
    if (Row.Path == nullptr) {
      (VOID) Shell->SetEnv(u"path", u"", TRUE);
    } else {
      ASSERT_EQ(Shell->SetEnv(u"path", Row.Path, TRUE), EFI_SUCCESS);
    }
    gCurrentDirectoriesSet.clear();
    // Swapped just around the run and put back before the check, since the protocol table belongs
    // to the harness and serves other calls too.
    Shell->GetCurDir = NoCurrentDirectory;
    Shell->SetCurDir = NoteCurrentDirectory;
    // The editor then fails to start on its file: no directory to find it in.
    (VOID) Edit(u"edit x.txt");
    Shell->GetCurDir = GetCurDir;
    Shell->SetCurDir = SetCurDir;
    EXPECT_EQ(gCurrentDirectoriesSet, Row.Set)
        << Narrow(Row.Path == nullptr ? u"(none)" : Row.Path);
  }
}

// A pointer whose Y axis has no resolution, moved and clicked once.
struct TestPointer {
  EFI_SIMPLE_POINTER_PROTOCOL Protocol;
  EFI_SIMPLE_POINTER_MODE Mode;
  std::vector<EFI_SIMPLE_POINTER_STATE> States;
  // The protocol functions are static and use no data of their first argument, so they find their
  // object through this pointer. It must be set before the pointer is polled.
  static TestPointer *&Self() {
    static TestPointer *Current = nullptr;
    return Current;
  }
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_POINTER_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
  // Hands out the reports in the order queued, one for each call, then EFI_NOT_READY as from a
  // pointer at rest.
  [[nodiscard]] static EFI_STATUS EFIAPI GetState(EFI_SIMPLE_POINTER_PROTOCOL *,
                                                  EFI_SIMPLE_POINTER_STATE *State) {
    auto &States = Self()->States;
    if (States.empty()) {
      return EFI_NOT_READY;
    }
    *State = States.front();
    States.erase(States.begin());
    return EFI_SUCCESS;
  }
};

TEST_F(EditTest, APointerAxisWithoutResolutionIsSkipped) {
  TestPointer Pointer = {};
  Pointer.Protocol = {TestPointer::Reset, TestPointer::GetState, nullptr, &Pointer.Mode};
  Pointer.Mode.ResolutionX = 1;
  // Zero means the pointer has no such axis. A division by it would fault, and the Y movement of
  // 1000 below would expose an axis that is not skipped.
  Pointer.Mode.ResolutionY = 0;
  Pointer.Mode.LeftButton = TRUE;
  TestPointer::Self() = &Pointer;
  // 50 counts per cell at resolution 1 over 80 columns: 5 counts move 8 columns... (5*80)/50.
  Pointer.States.push_back({5, 1000, 0, FALSE, FALSE});
  Pointer.States.push_back({0, 0, 0, TRUE, FALSE});
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Harness.Host().Handles.InstallProtocolInterface(
                &Handle, &gEfiSimplePointerProtocolGuid, EFI_NATIVE_INTERFACE, &Pointer.Protocol),
            EFI_SUCCESS);
  WriteHostFile(Harness.HostPath("p.txt"), "0123456789abcdef\nsecond\n");
  // The pointer acts before the first key is read.
  Shot();
  // Two markers give the editor two passes without a key, so that both the move and the click can
  // be handled before '!' arrives.
  Shot();
  Type(u"!");
  Ctrl('q');
  Type(u"y");
  EXPECT_EQ(Edit(u"edit p.txt"), SHELL_SUCCESS);
  // The handle database holds a pointer into the local Pointer object, so the protocol must be
  // removed before the test returns.
  EXPECT_EQ(Harness.Host().Handles.UninstallProtocolInterface(
                Handle, &gEfiSimplePointerProtocolGuid, &Pointer.Protocol),
            EFI_SUCCESS);
  TestPointer::Self() = nullptr;
  // Row 2 stays (the Y axis is skipped), column 1 + 8: the click puts the cursor before '8'.
  EXPECT_EQ(ReadHostFile(Harness.HostPath("p.txt")), "01234567!89abcdef\nsecond\n");
}

}  // namespace
}  // namespace kest::shell::test
