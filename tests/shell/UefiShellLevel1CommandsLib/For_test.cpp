// for and endfor in scripts: every range and list form, nesting, file patterns with awkward
// names, a loop left by goto and met again, and each error with its message.
#include <algorithm>
#include <filesystem>

#include "shell/UefiShellLevel1CommandsLib/ForLoop.h"
#include "shell/lib/ShellCommandLib.h"
#include "tests/shell/UefiShellLevel1CommandsLib/Level1Fixture.h"

namespace kest::shell::test {
namespace {

using ForTest = Level1Test;
using Items = std::vector<std::u16string>;

// Each case logs one entry per round and one more after the loop, so a range with no rounds still
// shows that the script went on past its endfor.
TEST_F(ForTest, RangesCountEveryWayTheirWordsSay) {
  struct Case {
    const char *Range;
    Items Expected;
  };
  // Without a step the bounds set the direction: (3 1) counts down. With one, the count stops
  // before it passes the end: (1 10 4) gives 1, 5, 9, since 13 is past 10. A step that points away
  // from the end, as in (1 3 -1), gives no round at all and no error.
  const Case Cases[] = {
      {"(1 3)", {u"1", u"2", u"3"}},
      {"(3 1)", {u"3", u"2", u"1"}},
      {"(1 1)", {u"1"}},
      {"(1 10 4)", {u"1", u"5", u"9"}},
      {"(10 0 -3)", {u"10", u"7", u"4", u"1"}},
      {"(-2 1)", {u"-2", u"-1", u"0", u"1"}},
      {"(1 -4 -2)", {u"1", u"-1", u"-3"}},
      {"( 1 3 )", {u"1", u"2", u"3"}},
      {"(0x10 0x12)", {u"16", u"17", u"18"}},
      {"(1 3 -1)", {}},
      {"(3 1 1)", {}},
  };
  for (const Case &C : Cases) {
    // Probes() reads the whole log, so entries of the case before must go first or they would be
    // counted again here.
    Log() = {};
    RunScript("range.nsh",
              {std::string("for %i run ") + C.Range, "  probe %i", "endfor", "probe end %i"});
    Items Expected = C.Expected;
    // The loop's own variable is gone after it.
    Expected.push_back(u"end|%i");
    EXPECT_EQ(Probes(), Expected) << C.Range;
  }
}

TEST_F(ForTest, ListsTakeWordsQuotedTextsAndPatternsThatMatchNothing) {
  // Probes() puts '|' between the words of one probe, so "y z" without a '|' proves that the
  // quoted text came through as a single word. The pattern that matches no file is handed on as
  // its own text instead of being dropped.
  RunScript("list.nsh", {"for %a in x \"y z\" nomatch*.none", "  probe \"%a\"", "endfor"});
  EXPECT_EQ(Probes(), (Items{u"x", u"y z", u"nomatch*.none"}));
}

TEST_F(ForTest, NestedLoopsSeeBothVariablesAndCaseTellsThemApart) {
  RunScript("nest.nsh", {"for %a run (1 2)", "  for %A in x y", "    probe %a%A", "  endfor",
                         "  probe done %a", "endfor"});
  // The inner loop starts afresh in each outer round, and its endfor takes away only %A: "done|1"
  // still shows the outer value. Were the two names treated as one, the inner value would replace
  // the outer and "1x" could not appear.
  EXPECT_EQ(Probes(), (Items{u"1x", u"1y", u"done|1", u"2x", u"2y", u"done|2"}));
}

TEST_F(ForTest, PatternsGiveEachFileOnceWithItsWholeNameAsOneWord) {
  // A file left here earlier that fits *.txt would come up as an extra item, so the directory
  // starts empty.
  std::filesystem::remove_all(Harness().HostPath("names"));
  std::filesystem::create_directories(Harness().HostPath("names"));
  // The blank, '^', '%' and '#' all mean something in a script line. A name that was parsed again
  // after it replaced %f would be split, shortened or changed.
  const char *Names[] = {"a b.txt", "c^d.txt", "p%q%.txt", "x#y.txt", "plain.txt"};
  for (const char *Name : Names) {
    Write(std::string("names/") + Name, "x");
  }
  Write("names/other.dat", "x");
  // Every round should log two entries: the name, then "found" if the same name, put into an if
  // line, still leads to the file. Five files therefore give five names and five finds.
  RunScript("files.nsh", {"for %f in names\\*.txt", "  probe %f", "  if exist %f then",
                          "    probe found", "  endif", "endfor"});
  Items Got;
  size_t Found = 0;
  for (const std::u16string &Probe : Probes()) {
    if (Probe == u"found") {
      Found++;
    } else {
      Got.push_back(Probe);
    }
  }
  Items Expected;
  for (const char *Name : Names) {
    Expected.push_back(u"FS0:\\names\\" + Wide(Name));
  }
  // The order in which the pattern yields files is not part of the check, so both sides are
  // sorted. Comparing whole lists still catches a file that is missing or comes twice.
  std::sort(Got.begin(), Got.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Got, Expected);
  EXPECT_EQ(Found, Expected.size());
}

// A set far larger than its first room, of items that look like the separator's pieces ('"'
// cannot be in a name, a blank can): every file comes once and whole.
TEST_F(ForTest, ALargeSetGivesEveryItemOnce) {
  std::filesystem::create_directories(Harness().HostPath("many"));
  Items Expected;
  for (int Index = 0; Index < 600; Index++) {
    // Even numbers put a blank before the dot and odd ones do not: 0 gives "f 0 .dat", 1 gives "f
    // 1.dat".
    std::string Name = "f " + std::to_string(Index) + (Index % 2 == 0 ? " .dat" : ".dat");
    Write("many/" + Name, "");
    Expected.push_back(u"FS0:\\many\\" + Wide(Name));
  }
  RunScript("many.nsh", {"for %f in many\\*.dat", "  probe %f", "endfor"});
  Items Got = Probes();
  std::sort(Got.begin(), Got.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Got, Expected);
}

TEST_F(ForTest, ALoopThatGotoLeftStartsOverWhenTheRunComesBack) {
  // The first round leaves both loops at their second value; the second round must count from
  // the start again, and the variable made by the loop still goes at its end.
  std::u16string Printed =
      RunScript("again.nsh", {"for %r in first second", "  for %i run (1 3)", "    probe %r %i",
                              "    if %i == 2 then", "      goto out", "    endif", "  endfor",
                              "  :out", "endfor"});
  // In each outer round the goto leaves at 2, so 3 is never logged. An inner loop that went on
  // from where it was left would not log "second|1".
  EXPECT_EQ(Probes(), (Items{u"first|1", u"first|2", u"second|1", u"second|2"})) << Narrow(Printed);
  Log() = {};
  // Each outer round takes only the first word before the goto, which logs two entries. The third
  // comes from the probe after both loops: %w still holds "a" because the inner endfor, which
  // would have removed it, was never reached.
  RunScript("list2.nsh", {"for %r run (1 2)", "  for %w in a b c", "    probe %w", "    goto next",
                          "  endfor", "  :next", "endfor", "probe %w"});
  EXPECT_EQ(Probes(), (Items{u"a", u"a", u"a"}));
  // A search that a goto ends keeps its find, and a later loop may use the same variable.
  Log() = {};
  RunScript("search.nsh",
            {"for %a in x y z", "  if %a == y then", "    goto found", "  endif", "endfor",
             ":found", "probe found %a", "for %a run (1 2)", "  probe %a", "endfor", "probe %a"});
  // The last entry is 3, not "%a". The variable was already there when the second loop began, so
  // that loop's endfor leaves it in place, holding the count that went past 2.
  EXPECT_EQ(Probes(), (Items{u"found|y", u"1", u"2", u"3"}));
}

TEST_F(ForTest, ErrorsEndTheScriptWithTheirMessage) {
  struct Case {
    std::vector<std::string> Lines;
    std::u16string Message;
  };
  // Spacing counts in a range: "( 1 3 )" is accepted above, but with a step the blank before the
  // bracket in "(1 3 1 )" is an error. A step of 0, which would never reach the end, is refused
  // too.
  const Case Cases[] = {
      // A bound that is not a number as a whole is refused, not read as far as it goes.
      {{"for %a run (1 5x)", "endfor"}, u"The argument '(1 5x)' is incorrect. Line: 1\r\n"},
      {{"for %a run (1x 5)", "endfor"}, u"The argument '(1x 5)' is incorrect. Line: 1\r\n"},
      {{"for %a run (1 3 2y)", "endfor"}, u"The argument '(1 3 2y)' is incorrect. Line: 1\r\n"},
      {{"for %a run (1 1234567)", "endfor"},
       u"The argument '(1 1234567)' is incorrect. Line: 1\r\n"},
      {{"for %a run (1 3 1 )", "endfor"}, u"The argument '(1 3 1 )' is incorrect. Line: 1\r\n"},
      {{"for %a run (1 3 0)", "endfor"}, u"The argument '(1 3 0)' is incorrect. Line: 1\r\n"},
      {{"for %a run 1 3", "endfor"}, u"The argument '1 3' is incorrect. Line: 1\r\n"},
      {{"for %a run (1)", "endfor"}, u"The argument '(1)' is incorrect. Line: 1\r\n"},
      {{"for %a run (1 ) 3)", "endfor"}, u""},
      {{"for a in x", "endfor"}, u"The script's Indexvar 'a' is incorrect\r\n"},
      {{"for %ab in x", "endfor"}, u"The script's Indexvar '%ab' is incorrect\r\n"},
      {{"for %a in", "endfor"}, u"for: Too few arguments\r\n"},
      {{"# a comment line counts", "for %a over x", "endfor"},
       u"The argument 'over' is incorrect. Line: 2\r\n"},
      {{"for %a in x"}, u"No matching 'EndFor' for 'For' statement found. Line: 1\r\n"},
      {{"probe one", "endfor"},
       u"one\r\nNo matching 'For' for 'EndFor' statement found. Line: 2\r\n"},
      {{"for %a in x", "endfor x"}, u"endfor: Too many arguments\r\n"},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Lines = C.Lines;
    // The probe command prints its words, as the "one" in a message above shows, so this last line
    // would be seen in the output if the script ran on after the error.
    Lines.push_back("probe never");
    std::u16string Printed = RunScript("bad.nsh", Lines);
    // Only the beginning is compared because the status line follows the message. An empty Message
    // matches any output, which leaves that case to the two checks below.
    EXPECT_EQ(Printed.substr(0, C.Message.size()), C.Message) << Narrow(Printed);
    EXPECT_NE(Printed.find(u"Script Error Status: Aborted"), std::u16string::npos)
        << Narrow(Printed);
    EXPECT_EQ(Printed.find(u"never"), std::u16string::npos) << Narrow(Printed);
  }
}

TEST_F(ForTest, OutsideAScriptNeitherRuns) {
  // Both names get the same words. Inside a script endfor would complain of too many arguments, so
  // the message expected here also shows that the script check comes first.
  for (const char16_t *Name : {u"for", u"endfor"}) {
    (VOID) Run(std::u16string(Name) + u" %a in x");
    EXPECT_EQ(Output(), u"The command '" + std::u16string(Name) +
                            u"' is incorrect outside of a script\r\n" +
                            u"Command Error Status: Aborted\r\n");
  }
}

TEST(ForNumbers, OnlyWholeShortNumbersAreBounds) {
  struct Case {
    const char16_t *Text;
    BOOLEAN Valid;
    INT64 Value;  // of the text after a '-'
  };
  // Only the text up to the first blank counts, for the value and for the length: "12 3" is 12,
  // and "123456 7" passes while "1234567" does not. Hexadecimal needs no 0x if the first character
  // is a decimal digit, so "1F" is 31 but "F1" is refused.
  const Case Cases[] = {
      {u"1", TRUE, 1},
      {u"123456", TRUE, 123456},
      {u"1234567", FALSE, 0},
      {u"12 3", TRUE, 12},
      {u"-5", TRUE, 5},
      {u"-", FALSE, 0},
      {u"", FALSE, 0},
      {u"5x", FALSE, 0},
      {u"0x10", TRUE, 16},
      {u"1F", TRUE, 31},
      {u"F1", FALSE, 0},
      {u"x1", FALSE, 0},
      {u"123456 7", TRUE, 123456},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ForNumberValid(C.Text), C.Valid) << Narrow(C.Text);
    if (C.Valid) {
      // ForNumberValue is given the digits without their sign, so "-5" is expected as 5. The Value
      // of an invalid text is a filler and is not compared.
      EXPECT_EQ(ForNumberValue(C.Text[0] == u'-' ? C.Text + 1 : C.Text), C.Value) << Narrow(C.Text);
    }
  }
  EXPECT_FALSE(ForNumberValid(nullptr));
  // Failure is -1 and not 0, because 0 is a proper bound, as in (10 0 -3).
  EXPECT_EQ(ForNumberValue(u"zz"), -1);
}

TEST_F(ForTest, TheSubstitutionListKeepsOneValuePerExactName) {
  LIST_LINK List;
  InitListHead(&List);
  EXPECT_FALSE(SubstListHas(u"%a", &List));
  EXPECT_EQ(SubstListSet(u"%a", u"one", &List), EFI_SUCCESS);
  EXPECT_EQ(SubstListSet(u"%A", u"other", &List), EFI_SUCCESS);
  // The second value for %a must replace the first. Had it been added as another entry, the second
  // removal below would succeed.
  EXPECT_EQ(SubstListSet(u"%a", u"two", &List), EFI_SUCCESS);
  ASSERT_TRUE(SubstListHas(u"%a", &List));
  // The cast takes the list link for the whole record, which holds only while the link is the
  // record's first member. The check also needs the entry of %a to stand at the front of the list.
  auto *First = (ALIAS_REGISTRATION *)List.ForwardLink;
  EXPECT_EQ(Text(First->CommandString), u"two");
  EXPECT_TRUE(SubstListRemove(u"%a", &List));
  EXPECT_FALSE(SubstListRemove(u"%a", &List));
  EXPECT_TRUE(SubstListHas(u"%A", &List));
  EXPECT_TRUE(SubstListRemove(u"%A", &List));
  EXPECT_TRUE(IsListEmpty(&List));
}

}  // namespace
}  // namespace kest::shell::test
