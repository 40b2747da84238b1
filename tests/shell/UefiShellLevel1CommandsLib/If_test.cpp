// if, else and endif in scripts: every operator, the options, the functions, error-mapping
// items against "lasterror", and/or with their early decision, nesting, and every error.
#include "shell/UefiShellLevel1CommandsLib/IfCondition.h"
#include "shell/core/Environment.h"
#include "tests/shell/UefiShellLevel1CommandsLib/Level1Fixture.h"

namespace kest::shell::test {
namespace {

using IfTest = Level1Test;

// The branch the condition took: "T", "F", or what the script printed when it stopped.
std::u16string Branch(const std::vector<std::u16string> &Probes, const std::u16string &Printed) {
  // Exactly two entries mean that one branch ran and the script got past its endif. If both
  // branches ran there would be three, and a script that stopped early has no "after". Those cases
  // return the printed text behind a prefix, which can equal neither "T" nor "F" and shows the
  // reason in the failure.
  if (Probes.size() == 2 && Probes[1] == u"after") {
    return Probes[0];
  }
  return u"stopped: " + Printed;
}

TEST_F(IfTest, EveryOperatorBetweenNumbersAndBetweenTexts) {
  struct Case {
    const char *Condition;
    const char16_t *Taken;
  };
  // Words that both read as numbers are compared as numbers unless /s is given: 10 gt 9 holds, but
  // as texts '1' sorts before '9'. The operators with a leading u take -1 as the largest unsigned
  // value, hence -1 ugt 2. "B lt a" is 0xB against 0xA and fails, while "G lt a" compares texts,
  // as G is no hexadecimal digit, and capitals sort before small letters.
  const Case Cases[] = {
      {"a == a", u"T"},
      {"a == b", u"F"},
      {"a eq a", u"T"},
      {"xyz == XYZ", u"F"},
      {"/i xyz == XYZ", u"T"},
      {"/I xyz eq XYZ", u"T"},
      // Both words are hexadecimal numbers: they compare as the value 0xABC.
      {"abc == ABC", u"T"},
      {"/s abc == ABC", u"F"},
      {"/s /i abc == ABC", u"T"},
      {"10 gt 9", u"T"},
      {"/s 10 gt 9", u"F"},
      {"9 lt 10", u"T"},
      {"-1 lt 2", u"T"},
      {"-1 ult 2", u"F"},
      {"2 ugt -1", u"F"},
      {"-1 ugt 2", u"T"},
      {"0x10 eq 16", u"T"},
      {"0x10 ne 16", u"F"},
      {"1F == 31", u"T"},
      {"10 == 0x10", u"F"},
      {"5 ge 5", u"T"},
      {"4 ge 5", u"F"},
      {"5 le 5", u"T"},
      {"6 le 5", u"F"},
      {"5 uge 5", u"T"},
      {"5 ule 4", u"F"},
      {"3 gte 2", u"T"},
      // Letters past F make texts; "b gt a" would compare the numbers 0xB and 0xA.
      {"h gt g", u"T"},
      {"g gt h", u"F"},
      {"g lt h", u"T"},
      {"g ne h", u"T"},
      {"g ne g", u"F"},
      {"h ge h", u"T"},
      {"h le g", u"F"},
      {"xy == xyz", u"F"},
      {"xy lt xyz", u"T"},
      {"B lt a", u"F"},
      {"a lt B", u"T"},
      // With /i only the comparison without case counts.
      {"/i q ne Q", u"F"},
      {"/i G lt a", u"F"},
      {"G lt a", u"T"},
      {"/i apple lt BANANA", u"T"},
      {"not a == b", u"T"},
      {"not a == a", u"F"},
      {"isint(1F) ", u"T"},
      {"isint(-5)", u"T"},
      {"isint(xyz)", u"F"},
      {"not isint(xyz)", u"T"},
      {"isint(0x)", u"T"},
  };
  for (const Case &C : Cases) {
    // Branch() counts the entries in the log, so each case has to start with an empty one.
    Log() = {};
    std::u16string Printed =
        RunScript("cmp.nsh", {std::string("if ") + C.Condition + " then", "  probe T", "else",
                              "  probe F", "endif", "probe after"});
    EXPECT_EQ(Branch(Probes(), Printed), C.Taken) << C.Condition;
  }
}

TEST_F(IfTest, AndOrGoLeftToRightAndStopOnceTheResultIsKnown) {
  struct Case {
    const char *Condition;
    const char16_t *Taken;
  };
  // "x y z" would stop the script if it were read, since 'y' is no operator; reaching a branch
  // proves that it was skipped. In the longest case the first two parts give true, and the "and"
  // with d == e then turns the result to false.
  const Case Cases[] = {
      // The words after a deciding "or" or "and" are not even looked at.
      {"a == a or x y z", u"T"},
      {"a == b and x y z", u"F"},
      {"a == b or c == c", u"T"},
      {"a == a and b == c", u"F"},
      {"a == a and b == b", u"T"},
      {"a == b or c == d", u"F"},
      {"a == b or c == c and d == e", u"F"},
      {"not a == b and not c == d", u"T"},
  };
  for (const Case &C : Cases) {
    Log() = {};
    std::u16string Printed =
        RunScript("andor.nsh", {std::string("if ") + C.Condition + " then", "  probe T", "else",
                                "  probe F", "endif", "probe after"});
    EXPECT_EQ(Branch(Probes(), Printed), C.Taken) << C.Condition;
  }
}

TEST_F(IfTest, FilesAvailabilityAndProfiles) {
  Write("here.txt", "x");
  // The value is a list with ';' around each entry. Only a whole entry counts as a match: Debug
  // and 1 are mere parts of Debug1 and Driver1, and the empty name must not match between two
  // separators.
  ASSERT_EQ(ShellEnvSetInternal(u"profiles", u";Driver1;Debug1;", TRUE), EFI_SUCCESS);
  struct Case {
    const char *Condition;
    const char16_t *Taken;
  };
  const Case Cases[] = {
      {"exist here.txt", u"T"},         {"exists here.txt", u"T"},   {"EXIST(here.txt)", u"T"},
      {"exists(fs0:\\here.txt)", u"T"}, {"exist nosuch.txt", u"F"},  {"not exist nosuch.txt", u"T"},
      {"available(here.txt)", u"T"},    {"available(nosuch)", u"F"}, {"profile(Debug1)", u"T"},
      {"profile(Debug)", u"F"},         {"profile(1)", u"F"},        {"profile()", u"F"},
  };
  for (const Case &C : Cases) {
    Log() = {};
    std::u16string Printed =
        RunScript("files.nsh", {std::string("if ") + C.Condition + " then", "  probe T", "else",
                                "  probe F", "endif", "probe after"});
    EXPECT_EQ(Branch(Probes(), Printed), C.Taken) << C.Condition;
  }
}

TEST_F(IfTest, ErrorMappingsMatchTheirOwnClassAndTheBareCode) {
  struct Case {
    const char *Condition;
    const char16_t *Taken;
  };
  // Each function joins its class's top bits to the code: efierror(8) is 0x8000000000000008,
  // pierror(2) is 0xA000000000000002 and oemerror(1) is 0xC000000000000001. Two different classes
  // with the same code are therefore unequal, though each of them equals a bare 8 in "lasterror".
  const Case Cases[] = {
      // "lasterror" of a command is the code alone: every class matches it, either side.
      {"%lasterror% == efierror(8)", u"T"},
      {"%lasterror% == pierror(8)", u"T"},
      {"oemerror(8) == %lasterror%", u"T"},
      {"efierror(9) == %lasterror%", u"F"},
      // The classes differ from one another and keep their top bits against a full status.
      {"efierror(8) == pierror(8)", u"F"},
      {"pierror(8) ne oemerror(8)", u"T"},
      {"efierror(8) == efierror(0x8)", u"T"},
      {"efierror(8) == 0x8000000000000008", u"T"},
      {"pierror(8) == 0x8000000000000008", u"F"},
      {"pierror(2) == 0xA000000000000002", u"T"},
      {"oemerror(1) == 0xC000000000000001", u"T"},
      {"efierror(1) == 0xC000000000000001", u"F"},
  };
  for (const Case &C : Cases) {
    // The script of each case starts with "fail 8", so that "lasterror" is set by a command before
    // the if line puts its value in.
    Log() = {};
    std::u16string Printed =
        RunScript("status.nsh", {"fail 8", std::string("if ") + C.Condition + " then", "  probe T",
                                 "else", "  probe F", "endif", "probe after"});
    EXPECT_EQ(Branch(Probes(), Printed), C.Taken) << C.Condition;
  }
  // A script's exit code carries its class into "lasterror".
  Log() = {};
  // This inner script ends with a full status, top bits included. The outer script runs it by name
  // and goes on after it, with that status in "lasterror".
  Write("pi.nsh", "exit /b 0xA000000000000008\r\n");
  RunScript("class.nsh",
            {"pi.nsh", "if %lasterror% == pierror(8) then", "  probe pi", "endif",
             "if %lasterror% == efierror(8) then", "  probe efi", "endif", "probe after"});
  EXPECT_EQ(Probes(), (std::vector<std::u16string>{u"pi", u"after"}));
}

TEST_F(IfTest, NestedBranchesSkipWholeAndElseGoesToItsOwnEndif) {
  // Probes named "no" must not run and those named "yes" must, in the order of their numbers. The
  // first condition is false, so the nested if is skipped although its own condition is true, and
  // its else must not be taken for the outer one, or no3 would run. In the last block the inner
  // else, met after yes4, has to skip no5 and stop at the nearest endif, and the outer else then
  // skips no6.
  RunScript("nested.nsh", {"if a == b then",
                           "  probe no1",
                           "  if c == c then",
                           "    probe no2",
                           "  else",
                           "    probe no3",
                           "  endif",
                           "else",
                           "  probe yes1",
                           "  if c == d then",
                           "    probe no4",
                           "  else",
                           "    probe yes2",
                           "  endif",
                           "  probe yes3",
                           "endif",
                           "if a == a then",
                           "  if b == b then",
                           "    probe yes4",
                           "  else",
                           "    probe no5",
                           "  endif",
                           "else",
                           "  probe no6",
                           "endif",
                           "probe end"});
  EXPECT_EQ(Probes(), (std::vector<std::u16string>{u"yes1", u"yes2", u"yes3", u"yes4", u"end"}));
}

TEST_F(IfTest, SyntaxErrorsStopTheScriptWithTheirMessage) {
  struct Case {
    std::vector<std::string> Lines;
    std::u16string Message;
  };
  const Case Cases[] = {
      {{"if a then", "endif"}, u"Syntax after analyzing a\r\n"},
      {{"if a b c then", "endif"}, u"Binary operator not found first in 'b'\r\n"},
      {{"if a == b c then", "endif"}, u"Syntax after b\r\n"},
      {{"if a = b then", "endif"}, u"Binary operator not found first in '='\r\n"},
      {{"if a == a then x", "endif"}, u"if: Then cannot be followed by anything\r\n"},
      {{"if a == a", "endif"}, u"No matching 'Then' for 'If' statement found. Line: 1\r\n"},
      // A condition left open by its last joining word is no condition either.
      {{"if a == b or", "endif"}, u"No matching 'Then' for 'If' statement found. Line: 1\r\n"},
      {{"if exist a b then", "endif"}, u"Syntax after analyzing exist(s)\r\n"},
      {{"if isint(1) 2 then", "endif"}, u"Syntax after analyzing isint\r\n"},
      {{"if isint 1 then", "endif"}, u"Syntax after analyzing isint\r\n"},
      {{"if efierror(x) == 1 then", "endif"}, u"Syntax after analyzing efierror\r\n"},
      {{"if 1 == pierror8 then", "endif"}, u"Syntax after analyzing pierror\r\n"},
      {{"if efierror(1) == 1 x then", "endif"}, u"Syntax after 1\r\n"},
      {{"if not then", "endif"}, u"Syntax after analyzing not\r\n"},
      {{"if a", "endif"}, u"if: Too few arguments\r\n"},
      {{"if a == a then"}, u"No matching 'EndIf' for 'If' statement found. Line: 1\r\n"},
      {{"probe x", "endif"}, u"x\r\nNo matching 'If' for 'EndIf' statement found. Line: 2\r\n"},
      {{"probe x", "else", "endif"},
       u"x\r\nNo matching 'If' for 'Else' statement found. Line: 2\r\n"},
      {{"if a == a then", "else x", "endif"}, u"if: Too many arguments\r\n"},
      {{"if a == a then", "endif x"}, u"if: Too many arguments\r\n"},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Lines = C.Lines;
    // In the case without an endif the condition is true, yet this line must not run: the missing
    // endif is found at the if line, before its branch is entered.
    Lines.push_back("probe never");
    std::u16string Printed = RunScript("bad.nsh", Lines);
    // The status line comes after the message, so only the beginning of the output is compared.
    EXPECT_EQ(Printed.substr(0, C.Message.size()), C.Message) << Narrow(Printed);
    EXPECT_NE(Printed.find(u"Script Error Status: Aborted"), std::u16string::npos)
        << Narrow(Printed);
    EXPECT_EQ(Printed.find(u"never"), std::u16string::npos) << Narrow(Printed);
  }
}

TEST_F(IfTest, OutsideAScriptNoneRuns) {
  // The name is listed apart from the typed line because the message has its own spelling: "Else"
  // and "Endif" with a capital, "if" without.
  const std::pair<const char16_t *, const char16_t *> Cases[] = {
      {u"if a == a then", u"if"}, {u"else", u"Else"}, {u"endif", u"Endif"}};
  for (const auto &[Line, Name] : Cases) {
    (VOID) Run(Line);
    EXPECT_EQ(Output(), u"The command '" + std::u16string(Name) +
                            u"' is incorrect outside of a script\r\n" +
                            u"Command Error Status: Aborted\r\n");
  }
}

TEST_F(IfTest, KeywordsAreRecognisedByTheBeginningOfTheWord) {
  struct Case {
    const char16_t *Word;
    const char16_t *Keyword;
    BOOLEAN Match;
    const char16_t *Rest;
  };
  // A match needs no end of word after the keyword, so "notable" matches "not" and leaves "able".
  // Case is ignored, and blanks after the keyword are skipped too: "(  x)" leaves "x)". Without a
  // match the place stays where it was, as with "no".
  const Case Cases[] = {
      {u"notable", u"not", TRUE, u"able"}, {u"NOT", u"not", TRUE, u""},
      {u"no", u"not", FALSE, u"no"},       {u"gte", u"gt", TRUE, u"e"},
      {u"(  x)", u"(", TRUE, u"x)"},       {u"efierrorX", u"efierror", TRUE, u"X"},
  };
  for (const Case &C : Cases) {
    // The call moves this pointer forward, so it works on a copy and the case keeps its own word
    // for the failure text.
    const CHAR16 *Place = C.Word;
    // Starting from the opposite of the expected answer makes the test fail if the call never sets
    // it.
    BOOLEAN Match = !C.Match;
    // The return value is no sign of a match: it is EFI_SUCCESS for "no" as well, and only Match
    // tells.
    EXPECT_EQ(StatementStartsWith(&Place, C.Keyword, &Match), EFI_SUCCESS);
    EXPECT_EQ(Match, C.Match) << Narrow(C.Word);
    EXPECT_EQ(std::u16string(Place), C.Rest) << Narrow(C.Word);
  }
}

}  // namespace
}  // namespace kest::shell::test
