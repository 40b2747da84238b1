// Dispatch: the five kinds of first word, "lasterror" for each, comments, carets, application
// start and the current-directory check.
#include "shell/core/CommandDispatch.h"

#include "shell/core/Environment.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

// Runs whole command lines through the dispatcher and checks what reached the command, what was
// printed and what "lasterror" holds afterwards. SetUp plants 0xAA there, a value no line here
// produces, so a test can tell a line that stored a status from one that left the variable alone.
// Log keeps the words a command was given, and tests clear it between lines to count calls.
class DispatchTest : public ShellRun {
 protected:
  void SetUp() override {
    ShellRun::SetUp();
    ASSERT_EQ(ShellEnvSetInternal(u"lasterror", u"0xAA", TRUE), EFI_SUCCESS);
  }
  std::u16string LastError() { return Variable(u"lasterror"); }
};

TEST_F(DispatchTest, RegisteredCommandsGetTheirWordsAndSetLastErrorWhenTheirFlagSaysSo) {
  EFI_STATUS Code = EFI_ABORTED;
  // Quotes keep "a b" together, the caret makes the blank after c part of the word, and the
  // comment is dropped, which leaves three words.
  ASSERT_EQ(Run(u"  probe  \"a b\" c^ d  # comment", &Code), EFI_SUCCESS);
  ASSERT_EQ(Log().Words.size(), 1u);
  EXPECT_EQ(Log().Words[0], (std::vector<std::u16string>{u"probe", u"a b", u"c d"}));
  EXPECT_EQ(Code, 0u);
  EXPECT_EQ(LastError(), u"0x0");
  EXPECT_EQ(Variable(u"debuglasterror"), u"0x0");
  // The shell's own words are back after the command.
  EXPECT_EQ(ShellInfoObject.NewShellParametersProtocol->Argc, 0u);

  ASSERT_EQ(Run(u"fail 26", &Code), EFI_SUCCESS);
  // The returned code carries the error bit, bit 63, while "lasterror" shows the same status
  // without it: 26 is 0x1A.
  EXPECT_EQ(Code, 26u | (1ull << 63));
  EXPECT_EQ(LastError(), u"0x1A");
  ASSERT_EQ(Run(u"QUIET 5", &Code), EFI_SUCCESS);
  // Still the value left by "fail 26"; a stored 5 would read 0x5.
  EXPECT_EQ(LastError(), u"0x1A");
}

TEST_F(DispatchTest, CommentsCaretsAndQuotedHashes) {
  // A '#' starts a comment even in the middle of a word, so a#b leaves only a; a caret or quotes
  // make it an ordinary character.
  const std::pair<const char16_t *, std::vector<std::u16string>> Cases[] = {
      {u"probe a^#b", {u"probe", u"a#b"}},
      {u"probe \"a #b\" #c", {u"probe", u"a #b"}},
      {u"probe a#b", {u"probe", u"a"}},
  };
  for (const auto &[Line, Words] : Cases) {
    Log() = {};
    ASSERT_EQ(Run(Line), EFI_SUCCESS) << Narrow(Line);
    ASSERT_EQ(Log().Words.size(), 1u) << Narrow(Line);
    EXPECT_EQ(Log().Words[0], Words) << Narrow(Line);
  }
  Log() = {};
  // The probe lines above have stored their own status, so the marker is planted again before the
  // lines that must not touch it.
  ASSERT_EQ(ShellEnvSetInternal(u"lasterror", u"0xAA", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Run(u"   # only a comment"), EFI_SUCCESS);
  EXPECT_EQ(Run(u""), EFI_SUCCESS);
  EXPECT_TRUE(Log().Words.empty());
  EXPECT_EQ(LastError(), u"0xAA");
}

TEST_F(DispatchTest, UnknownWordsAreReportedOnceAndSetNotFound) {
  for (const char16_t *Line : {u"nosuch x", u"fs0:x", u"fs0:\\nosuch", u"\"unclosed"}) {
    ASSERT_EQ(ShellEnvSetInternal(u"lasterror", u"0xAA", TRUE), EFI_SUCCESS);
    // An unknown word does not make the line itself fail; the failure shows only in "lasterror",
    // where 0xE is EFI_NOT_FOUND.
    EXPECT_EQ(Run(Line), EFI_SUCCESS) << Narrow(Line);
    EXPECT_EQ(LastError(), u"0xE") << Narrow(Line);
    std::u16string Printed = Output();
    EXPECT_NE(Printed.find(u"is not recognized as an internal or external command"),
              std::u16string::npos)
        << Narrow(Line);
    // First and last occurrence at the same place means the message was printed exactly once.
    EXPECT_EQ(Printed.find(u"not recognized"), Printed.rfind(u"not recognized")) << Narrow(Line);
  }
  // A directory is not a command either.
  std::filesystem::create_directories(Harness().HostPath("adir.efi"));
  // The name would fit adir.efi once the extension is added, as "tool" fits tool.efi in
  // CommandTypes, but that is a directory.
  ASSERT_EQ(Run(u"adir"), EFI_SUCCESS);
  EXPECT_EQ(LastError(), u"0xE");
}

TEST_F(DispatchTest, MappingChanges) {
  std::filesystem::create_directories(Harness().HostPath("sub"));
  // Sets "lasterror" to 0x0, which must still be there after the failed change to fs9: below.
  ASSERT_EQ(Run(u"probe x"), EFI_SUCCESS);
  ASSERT_EQ(Harness().Shell()->SetCurDir(nullptr, u"FS0:\\sub"), EFI_SUCCESS);
  // Naming the mapping that is already current keeps its directory and does not go back to the
  // root.
  EXPECT_EQ(Run(u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ(Text(Harness().Shell()->GetCurDir(nullptr)), u"FS0:\\sub");
  Output();
  EXPECT_TRUE(EFI_ERROR(Run(u"fs9:")));
  EXPECT_EQ(Output(), u"'fs9:' is not a valid mapping.\r\n");
  EXPECT_EQ(LastError(), u"0x0");
  // A current directory that is gone is forgotten after the next line.
  std::filesystem::remove(Harness().HostPath("sub"));
  ASSERT_EQ(Run(u"probe y"), EFI_SUCCESS);
  EXPECT_EQ(Harness().Shell()->GetCurDir(nullptr), nullptr);
  ASSERT_EQ(Harness().Shell()->SetCurDir(nullptr, u"FS0:\\"), EFI_SUCCESS);
}

TEST_F(DispatchTest, ScriptOnlyFailuresAbortAndAbortedStatusesAbortOnlyInScripts) {
  EXPECT_EQ(Run(u"if 2"), EFI_ABORTED);
  EXPECT_NE(Output().find(u"Command Error Status: Aborted"), std::u16string::npos);
  EXPECT_EQ(Run(u"if 0"), EFI_SUCCESS);
  // 21 is the code of EFI_ABORTED; from an ordinary command outside a script even that does not
  // abort the line.
  EXPECT_EQ(Run(u"fail 21"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"fail 3"), EFI_SUCCESS);
  EXPECT_EQ(ShellIsScriptOnlyCommand(u"ENDFOR"), TRUE);
  EXPECT_EQ(ShellIsScriptOnlyCommand(u"ls"), FALSE);
}

TEST_F(DispatchTest, ExitRequestsGiveTheCommandsStatusItself) {
  EXPECT_EQ(Run(u"leave 7"), static_cast<EFI_STATUS>(0));
  // Withdraws the exit that "leave" asked for, so that the next line is judged by the new request
  // alone.
  ShellCommandCancelExit();
  ShellCommandRequestExit(FALSE, 4);
  // With an exit pending the line returns the command's own 5, without the error bit, and not the
  // requested exit code 4; without one, a failing command gives EFI_SUCCESS, as "fail 3" does
  // above.
  EXPECT_EQ(Run(u"fail 5"), static_cast<EFI_STATUS>(5));
}

TEST_F(DispatchTest, CommandTypes) {
  // Empty files are enough, since the type follows from the name and from the file being there.
  Write("tool.efi", "");
  Write("run.nsh", "");
  Write("sub/deep.efi", "");
  EXPECT_EQ(ShellCommandType(u"tool"), Efi_Application);
  EXPECT_EQ(ShellCommandType(u"tool.efi"), Efi_Application);
  EXPECT_EQ(ShellCommandType(u"run"), Script_File_Name);
  EXPECT_EQ(ShellCommandType(u"RUN.NSH"), Script_File_Name);
  EXPECT_EQ(ShellCommandType(u"fs0:\\sub\\deep.efi"), Efi_Application);
  EXPECT_EQ(ShellCommandType(u"fs0:"), File_Sys_Change);
  EXPECT_EQ(ShellCommandType(u"fs0:x:"), Unknown_Invalid);
  EXPECT_EQ(ShellCommandType(u"nosuch"), Unknown_Invalid);
  // The special file names are no commands.
  EXPECT_EQ(ShellCommandType(u"nul"), Unknown_Invalid);
}

TEST_F(DispatchTest, WithoutAHelpCommandAHelpRequestStartsNothingNamedHelp) {
  // Puts a file on the volume that a search for "help" could find; the words must still reach
  // probe untouched, "-?" included.
  Write("help.efi", "");
  ASSERT_EQ(Run(u"probe -? x"), EFI_SUCCESS);
  ASSERT_EQ(Log().Words.size(), 1u);
  EXPECT_EQ(Log().Words[0], (std::vector<std::u16string>{u"probe", u"-?", u"x"}));
  EXPECT_EQ(Output(), u"-? x\r\n");
}

TEST_F(DispatchTest, StartImageNeedsAParent) {
  EXPECT_EQ(ShellStartImage(nullptr, nullptr, u"x", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kest::shell::test
