// Pipes: stages in UCS-2 and 8-bit, longer pipelines, quoted and escaped bars, empty sides and
// stages that name nothing.
#include "shell/core/Pipes.h"

#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

using PipeTest = ShellRun;

TEST_F(PipeTest, TheRightSideReadsWhatTheLeftWrote) {
  ASSERT_EQ(Run(u"probe a b | slurp"), EFI_SUCCESS);
  EXPECT_EQ(Log().Input, Ucs2File(u"a b\r\n"));
  // With "|a" the right side gets one byte per character and no mark, so the plain string "a\r\n"
  // is expected; a bare bar delivers the form Ucs2File builds.
  ASSERT_EQ(Run(u"probe a |a slurp"), EFI_SUCCESS);
  EXPECT_EQ(Log().Input, "a\r\n");
  ASSERT_EQ(Run(u"probe x | relay | relay | slurp"), EFI_SUCCESS);
  EXPECT_EQ(Log().Input, Ucs2File(u"x\r\n"));
  // Nothing was left on the list of stages, and the shell's handles are its own again.
  EXPECT_EQ(ShellCurrentSplit(), nullptr);
  ASSERT_EQ(Run(u"probe after"), EFI_SUCCESS);
  EXPECT_EQ(Output(), u"after\r\n");
}

TEST_F(PipeTest, BarsInQuotesOrEscapedAreText) {
  ASSERT_EQ(Run(u"probe \"a|b\" c^|d"), EFI_SUCCESS);
  ASSERT_EQ(Log().Words.size(), 1u);
  EXPECT_EQ(Log().Words[0], (std::vector<std::u16string>{u"probe", u"a|b", u"c|d"}));
  EXPECT_FALSE(ShellHasPipe(u"probe \"a|b\""));
  EXPECT_FALSE(ShellHasPipe(u"probe \"a|b|c\" d"));
  EXPECT_TRUE(ShellHasPipe(u"probe \"a\" | b"));
  // A quote that is never closed hides nothing: the bar after it still counts as a pipe.
  EXPECT_TRUE(ShellHasPipe(u"probe \"a|b"));
  EXPECT_FALSE(ShellHasPipe(u"probe a^|b"));
}

TEST_F(PipeTest, EmptySidesAndUnknownStagesRunNothing) {
  // In the last line the "a" touching the bar is read as the 8-bit form of the pipe, not as a
  // stage, so its right side is empty too.
  for (const char16_t *Line : {u"probe a |", u"| probe a", u"probe a |a"}) {
    Log() = {};
    EXPECT_TRUE(EFI_ERROR(Run(Line))) << Narrow(Line);
    EXPECT_NE(Output().find(u"Invalid use of pipe (|).\r\n"), std::u16string::npos) << Narrow(Line);
    EXPECT_TRUE(Log().Words.empty()) << Narrow(Line);
  }
  Log() = {};
  EXPECT_EQ(Run(u"probe a | nosuch"), EFI_NOT_FOUND);
  std::u16string Printed = Output();
  EXPECT_NE(Printed.find(u"'nosuch' is not recognized"), std::u16string::npos);
  // The left stage is valid and still did not run: one unknown name keeps the whole line from
  // starting.
  EXPECT_TRUE(Log().Words.empty());
  // 0xE is EFI_NOT_FOUND without its error bit.
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  EXPECT_EQ(ShellCurrentSplit(), nullptr);
}

TEST_F(PipeTest, AStageMayNotRedirectWhatThePipeCarries) {
  // The pipe already carries the left stage's standard output, so ">" claims the same stream
  // twice; the refused line must leave no file behind.
  EXPECT_TRUE(EFI_ERROR(Run(u"probe a > piped.txt | slurp")));
  EXPECT_NE(Output().find(u"Unable to redirect file."), std::u16string::npos);
  EXPECT_FALSE(std::filesystem::exists(Harness().HostPath("piped.txt")));
  EXPECT_EQ(ShellCurrentSplit(), nullptr);
}

}  // namespace
}  // namespace kest::shell::test
