// Scripts: positional parameters (beyond the tenth too), echo and "@", labels, comments and
// line numbers, error stops, exit from a script, nesting, breaks and over-long lines.
#include "shell/core/ScriptRun.h"

#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

class ScriptTest : public ShellRun {
 protected:
  void SetUp() override {
    ShellRun::SetUp();
    ShellCommandSetEchoState(FALSE);
    ASSERT_EQ(Harness().Shell()->SetCurDir(nullptr, u"FS0:\\"), EFI_SUCCESS);
  }
  void Script(const std::string &Name, const std::string &Text) { Write(Name, Text); }
  std::vector<std::u16string> Words(size_t Index) {
    return Index < Log().Words.size() ? Log().Words[Index]
                                      : std::vector<std::u16string>{u"(missing)"};
  }
};

TEST_F(ScriptTest, PositionalParameters) {
  Script("args.nsh", "probe %0 %1 %2 %3\r\nprobe ^%1 x%2y\r\n");
  ASSERT_EQ(Run(u"args.nsh a \"b c\""), EFI_SUCCESS);
  EXPECT_EQ(Words(0),
            (std::vector<std::u16string>{u"probe", u"FS0:\\args.nsh", u"a", u"b c", u""}));
  // A caret does not protect a positional parameter.
  EXPECT_EQ(Words(1), (std::vector<std::u16string>{u"probe", u"a", u"xb cy"}));
  EXPECT_EQ(ShellCommandCurrentScript(), nullptr);
}

TEST_F(ScriptTest, EveryWordPastTheTenthIsKept) {
  Script("many.nsh", "probe %9 %1\r\nscriptargs\r\n");
  ASSERT_EQ(Run(u"many 1 2 3 4 5 6 7 8 9 10 11 12"), EFI_SUCCESS);
  EXPECT_EQ(Words(0), (std::vector<std::u16string>{u"probe", u"9", u"1"}));
  ASSERT_EQ(Words(1).size(), 13u);
  EXPECT_EQ(Words(1)[12], u"12");
  EXPECT_EQ(Words(1)[10], u"10");
}

TEST_F(ScriptTest, EchoAtSignsLabelsAndComments) {
  ShellCommandSetEchoState(TRUE);
  Script("echo.nsh",
         "probe one\r\n"
         "@probe two\r\n"
         ":label\r\n"
         "# a comment\r\n"
         "\r\n"
         "probe \"in#quotes\" a^#b # cut\r\n"
         "@echo -off\r\n"
         "probe three\r\n");
  ASSERT_EQ(Run(u"echo.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Output(),
            u"FS0:> probe one\r\none\r\ntwo\r\nFS0:> probe \"in#quotes\" a^#b \r\nin#quotes "
            u"a#b\r\nthree\r\n");
  // The outermost script gives the echo state back.
  EXPECT_TRUE(ShellCommandGetEchoState());
  ASSERT_EQ(Words(0).size(), 2u);
}

TEST_F(ScriptTest, ErrorsStopTheScriptWithTheFilesLineNumber) {
  Script("stop.nsh",
         "# first\r\n"
         "\r\n"
         "fail 5\r\n"
         "if 2\r\n"
         "probe never\r\n");
  // The script ends with success once the error is reported; who ran it learns of the stop.
  EXPECT_EQ(Run(u"stop"), EFI_SUCCESS);
  std::u16string Printed = Output();
  EXPECT_NE(Printed.find(u"Script Error Status: Aborted (line number 4)\r\n"), std::u16string::npos)
      << Narrow(Printed);
  ASSERT_EQ(Log().Words.size(), 2u);
  EXPECT_EQ(Words(1)[0], u"if");
  // "fail 5" did not stop it; lasterror is the failing command's.
  EXPECT_EQ(Variable(u"lasterror"), u"0x5");
  EFI_STATUS Stopped = EFI_SUCCESS;
  EXPECT_EQ(ShellRunScript(u"FS0:\\stop.nsh", u"stop.nsh",
                           ShellInfoObject.NewShellParametersProtocol, &Stopped),
            EFI_SUCCESS);
  EXPECT_EQ(Stopped, EFI_ABORTED);
}

TEST_F(ScriptTest, ANestedScriptStoppedByAnErrorLetsItsCallerGoOn) {
  Script("halt.nsh", "if 2\r\nprobe never\r\n");
  Script("caller.nsh", "halt.nsh\r\nprobe after\r\n");
  EXPECT_EQ(Run(u"caller"), EFI_SUCCESS);
  ASSERT_EQ(Log().Words.size(), 2u);
  EXPECT_EQ(Words(1), (std::vector<std::u16string>{u"probe", u"after"}));
  EFI_STATUS Stopped = EFI_ABORTED;
  EXPECT_EQ(ShellRunScript(u"FS0:\\caller.nsh", u"caller.nsh",
                           ShellInfoObject.NewShellParametersProtocol, &Stopped),
            EFI_SUCCESS);
  EXPECT_EQ(Stopped, EFI_SUCCESS);
}

// A script that runs itself ends at the depth limit with a message, and every level above it
// goes on.
TEST_F(ScriptTest, ScriptsNestOnlySoDeep) {
  Script("self.nsh", "self.nsh\r\nprobe back\r\n");
  EXPECT_EQ(Run(u"self"), EFI_SUCCESS);
  std::u16string Printed = Output();
  EXPECT_NE(Printed.find(u"Scripts nested more than 64 deep: 'FS0:\\self.nsh' is not run.\r\n"),
            std::u16string::npos)
      << Narrow(Printed.substr(0, 400));
  EXPECT_EQ(Log().Words.size(), SCRIPT_DEPTH_MAX - 1);
  EXPECT_EQ(ShellCommandCurrentScript(), nullptr);
}

TEST_F(ScriptTest, ExitFromTheScriptOnlySetsLastErrorAndTheCallerGoesOn) {
  Script("leave.nsh", "leave script 5\r\nprobe never\r\n");
  Script("outer.nsh", "leave.nsh\r\necho after\r\n");
  ASSERT_EQ(Run(u"outer"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"lasterror"), u"0x5");
  EXPECT_FALSE(ShellCommandGetExit());
  ASSERT_EQ(Log().Words.size(), 1u);
  EXPECT_EQ(Words(0), (std::vector<std::u16string>{u"echo", u"after"}));
}

TEST_F(ScriptTest, AFullExitEndsEveryScript) {
  Script("inner.nsh", "leave 3\r\nprobe never\r\n");
  Script("outer2.nsh", "inner\r\nprobe never\r\n");
  EXPECT_EQ(Run(u"outer2"), EFI_SUCCESS);
  EXPECT_TRUE(ShellCommandGetExit());
  EXPECT_EQ(ShellCommandGetExitCode(), 3u);
  EXPECT_TRUE(Log().Words.empty());
}

TEST_F(ScriptTest, NestedScriptsHaveTheirOwnWordsAndKeepEchoChanges) {
  ShellCommandSetEchoState(TRUE);
  Script("in.nsh", "@echo -off\r\nprobe %0 %1\r\n");
  Script("out.nsh", "in.nsh x\r\nprobe %1 done\r\n");
  ASSERT_EQ(Run(u"out.nsh y"), EFI_SUCCESS);
  EXPECT_EQ(Words(0), (std::vector<std::u16string>{u"probe", u"FS0:\\in.nsh", u"x"}));
  EXPECT_EQ(Words(1), (std::vector<std::u16string>{u"probe", u"y", u"done"}));
  // The inner script's "echo -off" held for the rest of the outer one.
  EXPECT_EQ(Output(), u"FS0:> in.nsh x\r\nFS0:\\in.nsh x\r\ny done\r\n");
  EXPECT_TRUE(ShellCommandGetEchoState());
}

TEST_F(ScriptTest, ABreakEndsTheScriptAfterTheLine) {
  Script("brk.nsh", "probe one\r\nbrk\r\nprobe never\r\n");
  ASSERT_EQ(Run(u"brk.nsh"), EFI_SUCCESS);
  EXPECT_EQ(Log().Words.size(), 1u);
  (VOID) gBS->CheckEvent(gEfiShellProtocol->ExecutionBreak);
}

TEST_F(ScriptTest, ALineTooLongIsRefusedNotCut) {
  std::string Long = "probe " + std::string(SCRIPT_LINE_CHARACTERS, 'x') + "\r\nprobe never\r\n";
  Script("long.nsh", Long);
  EXPECT_EQ(Run(u"long"), EFI_SUCCESS);
  EXPECT_NE(Output().find(u"Script Error Status: Buffer Too Small (line number 1)"),
            std::u16string::npos);
  EXPECT_TRUE(Log().Words.empty());
  // One that grows too long through its parameters is refused as well.
  Script("grow.nsh", "probe %1%1%1%1%1%1%1%1%1%1\r\n");
  EXPECT_EQ(Run(u"grow " + std::u16string(1000, u'y')), EFI_SUCCESS);
  EXPECT_TRUE(Log().Words.empty());
}

// A NUL in the text is refused with its line before anything runs, in either encoding.
TEST_F(ScriptTest, AScriptHoldingANulIsRefusedWhole) {
  Script("nul.nsh", std::string("probe one\r\nprobe t\0wo\r\nprobe three\r\n", 33));
  (VOID) Run(u"nul");
  std::u16string Printed = Output();
  EXPECT_NE(Printed.find(u"Script Error Status: Invalid Parameter (line number 2)"),
            std::u16string::npos)
      << Narrow(Printed);
  EXPECT_TRUE(Log().Words.empty());
  EXPECT_EQ(ShellCommandCurrentScript(), nullptr);
}

TEST_F(ScriptTest, WhatIsNotAFileIsNoScript) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  EXPECT_EQ(ShellRunScriptFile(u"FS0:\\nosuch.nsh", u"nosuch.nsh", Parameters),
            EFI_INVALID_PARAMETER);
  std::filesystem::create_directories(Harness().HostPath("dir.nsh"));
  EXPECT_EQ(ShellRunScriptFile(u"FS0:\\dir.nsh", u"dir.nsh", Parameters), EFI_INVALID_PARAMETER);
  // An 8-bit script runs as well as a UCS-2 one.
  Write("wide.nsh", Ucs2File(u"probe wide\r\n"));
  ASSERT_EQ(Run(u"wide"), EFI_SUCCESS);
  EXPECT_EQ(Words(0), (std::vector<std::u16string>{u"probe", u"wide"}));
}

}  // namespace
}  // namespace kest::shell::test
