// help over the level-3 library's own pages, an alias, a page file on FS0: and the special
// characters, with its section choices and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/Environment.h"
#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {
namespace {

// Runs the help command and compares the pages and lists it prints. Text comes from the library's
// own pages, from a .man file that a test writes to the volume, or from the table of special
// characters. The constructor publishes "cat" as an alias of "type" so that help can be asked for
// by alias. Lines cuts captured output into single lines for the tests that check positions in a
// list.
class HelpTest : public Level3Test {
 protected:
  HelpTest() { EXPECT_EQ(AliasSetInternal(u"type", u"cat", TRUE), EFI_SUCCESS); }

  // Empty lines in the middle are kept, but a line end at the very end adds no extra entry:
  // "a\r\n\r\nb\r\n" gives "a", "" and "b".
  static std::vector<std::u16string> Lines(const std::u16string &Text) {
    std::vector<std::u16string> Result;
    for (size_t Start = 0; Start < Text.size();) {
      size_t End = Text.find(u"\r\n", Start);
      // A last line without a line end runs to the end of the text; Start then moves past the size
      // and the loop stops.
      if (End == std::u16string::npos) {
        End = Text.size();
      }
      Result.push_back(Text.substr(Start, End - Start));
      Start = End + 2;
    }
    return Result;
  }
};

TEST_F(HelpTest, AloneListsEveryCommandOnOneLineInOrder) {
  ASSERT_EQ(Run(u"help"), SHELL_SUCCESS);
  std::vector<std::u16string> Output = Lines(TakeOutput());
  // Names are padded to fourteen columns before the dash, so "alias" is followed by nine blanks
  // and "getmtc" by eight. The order is alphabetical.
  const char16_t *const Expected[] = {
      u"alias         - Displays, creates, or deletes UEFI Shell aliases.",
      u"cls           - Clears the console output and optionally changes the background and foreground colours.",
      u"echo          - Controls script file command echoing or displays a message.",
      u"getmtc        - Gets the next monotonic count.",
      u"help          - Displays the UEFI Shell command list or verbose command help.",
      u"pause         - Pauses a script and waits for an operator to press a key.",
      u"touch         - Updates the time and date of a file to the current time and date.",
      u"type          - Sends the contents of a file to the standard output device.",
      u"ver           - Displays the version of the UEFI Shell and of the UEFI firmware.",
      u"",
      u"Help usage:help [cmd|pattern|special] [-usage] [-verbose] [-section name][-b]",
  };
  // The sizes must agree before the loop, which indexes Expected by the number of lines printed.
  ASSERT_EQ(Output.size(), sizeof(Expected) / sizeof(Expected[0])) << Narrow(Output.back());
  for (size_t Index = 0; Index < Output.size(); Index++) {
    EXPECT_EQ(Output[Index], Expected[Index]) << Index;
  }
}

TEST_F(HelpTest, PagesBySectionsPatternsAndAliases) {
  // The default sections, without RETURNVALUES.
  ASSERT_EQ(Run(u"help getmtc"), SHELL_SUCCESS);
  std::u16string Page = TakeOutput();
  // rfind from position 0 checks only how the page begins: the name text, a line holding one
  // blank, then the synopsis.
  EXPECT_EQ(Page.rfind(u"Gets the next monotonic count.\r\n \r\nGETMTC\r\n", 0), 0u)
      << Narrow(Page);
  EXPECT_NE(Page.find(u"EXAMPLES:"), std::u16string::npos);
  EXPECT_EQ(Page.find(u"RETURN VALUES:"), std::u16string::npos);

  // -v is the short form of -verbose and adds the section that the default page leaves out.
  ASSERT_EQ(Run(u"help getmtc -v"), SHELL_SUCCESS);
  EXPECT_NE(TakeOutput().find(u"RETURN VALUES:"), std::u16string::npos);
  ASSERT_EQ(Run(u"help getmtc -usage"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Gets the next monotonic count.\r\n \r\nGETMTC\r\n");
  // -section wins over -usage, which wins over -verbose.
  ASSERT_EQ(Run(u"help getmtc -usage -section NAME"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Gets the next monotonic count.\r\n");
  ASSERT_EQ(Run(u"help getmtc -usage -verbose"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Gets the next monotonic count.\r\n \r\nGETMTC\r\n");

  // A pattern selects every match; an alias the command it stands for.
  ASSERT_EQ(Run(u"help t*"), SHELL_SUCCESS);
  std::u16string Both = TakeOutput();
  // The synopsis lines stand for the two pages. Besides both being present, "touch" has to come
  // before "type".
  size_t Touch = Both.find(u"TOUCH [-r]");
  size_t Type = Both.find(u"TYPE [-a|-u]");
  EXPECT_NE(Touch, std::u16string::npos);
  EXPECT_NE(Type, std::u16string::npos);
  EXPECT_LT(Touch, Type);
  // The page shown is that of "type", the command behind the alias; its synopsis names TYPE, not
  // CAT.
  ASSERT_EQ(Run(u"help cat -usage"), SHELL_SUCCESS);
  EXPECT_EQ(
      TakeOutput(),
      u"Sends the contents of a file to the standard output device.\r\n \r\nTYPE [-a|-u] file [file...]\r\n");

  // Without a word, -? asks for help's own page.
  ASSERT_EQ(Run(u"help -? -usage"), SHELL_SUCCESS);
  EXPECT_EQ(Lines(TakeOutput()).at(0),
            u"Displays the UEFI Shell command list or verbose command help.");
}

TEST_F(HelpTest, APageFileOnTheVolume) {
  WriteHostFile(
      Harness.HostPath("frob.man"),
      ".TH frob 0 \"frobs\"\r\n.SH NAME\r\nFrobs things.\r\n.SH SYNOPSIS\r\nFROB [-x]\r\n");
  // The file is found by the command's name with .man added. Neither section prints a heading, so
  // the expected text is just the two body lines.
  ASSERT_EQ(Run(u"help frob"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Frobs things.\r\nFROB [-x]\r\n");

  // A page's colour codes colour it and are not printed; a percent sign that is no code stays,
  // in the page and in the one-line listing of a pattern.
  WriteHostFile(
      Harness.HostPath("frob.man"),
      ".TH frob 0 \"frobs\"\r\n.SH NAME\r\nFrobs %Hall%N things, 50% off.\r\n.SH SYNOPSIS\r\n"
      "FROB [%B-x%N]\r\n");
  // The second write replaced the page. %H, %N and %B disappear from the output, while the percent
  // sign in "50% off" is followed by a blank and stays.
  ASSERT_EQ(Run(u"help frob"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Frobs all things, 50% off.\r\nFROB [-x]\r\n");
}

TEST_F(HelpTest, SpecialCharactersAndRefusals) {
  // The word is given in capitals although the usage line spells it "special", so case must not
  // matter.
  ASSERT_EQ(Run(u"help SPECIAL"), SHELL_SUCCESS);
  std::vector<std::u16string> Special = Lines(TakeOutput());
  // Stops the test before the fixed indexes below if the table is too short.
  ASSERT_GE(Special.size(), 12u);
  EXPECT_EQ(Special[0], u"Character    Description");
  EXPECT_EQ(Special[2].substr(0, 9), u"<newline>");
  // The last entry is checked as well as the first, so a table cut off at the end would show.
  EXPECT_EQ(Special.back().substr(0, 12), u"*, ?, [, ]  ");

  // Two section options together are accepted, as the page test shows with -usage and -section;
  // giving all three is what counts as a conflict.
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"help nosuch", SHELL_NOT_FOUND, u"No help could be found for command 'nosuch'.\r\n"},
      {u"help ver -usage -section NAME -v", SHELL_INVALID_PARAMETER,
       u"help: Parameters conflict\r\n"},
      {u"help ver cls", SHELL_INVALID_PARAMETER, u"help: Too many arguments\r\n"},
      {u"help -x", SHELL_INVALID_PARAMETER, u"help: Unknown flag - '-x'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
  }
}

}  // namespace
}  // namespace kest::shell::test
