// goto, exit, shift and stall in scripts and at the prompt, and the library's registrations
// with their help pages.
#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/core/ShellInfo.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel1CommandsLib/Level1Fixture.h"

namespace kest::shell::test {
namespace {

using FlowTest = Level1Test;
using Items = std::vector<std::u16string>;

// The path is Forward, end, top, done. Labels match without regard to case, so "goto Forward"
// finds ":FORWARD". No ":top" follows the last goto that asks for it, so the search has to go on
// from the start of the script.
TEST_F(FlowTest, GotoJumpsForwardAndWrapsToALabelAbove) {
  RunScript("jump.nsh",
            {"goto Forward", "probe skipped", ":FORWARD", "probe one", "goto end", ":top",
             "probe three", "goto done", ":end", "probe two", "goto top", ":done"});
  EXPECT_EQ(Probes(), (Items{u"one", u"two", u"three"}));
}

TEST_F(FlowTest, GotoLeavesALoopButNeverEntersOne) {
  // At 2 the goto sits inside both an if and a for. Leaving must close the two blocks, so neither
  // 3 is probed nor is a missing endif or endfor reported.
  RunScript("leave.nsh", {"for %a run (1 5)", "  probe %a", "  if %a == 2 then", "    goto out",
                          "  endif", "endfor", ":out", "probe after"});
  EXPECT_EQ(Probes(), (Items{u"1", u"2", u"after"}));
  std::u16string Printed = RunScript("enter.nsh", {"goto inside", "for %a in x", "  :inside",
                                                   "  probe in", "endfor", "probe never"});
  // The 54 characters end with "Line", just before the colon and number. The label exists but lies
  // inside the loop, so it counts as not found and the script is aborted.
  EXPECT_EQ(Printed.substr(0, 54), u"No matching ':inside' for 'Goto' statement found. Line");
  EXPECT_NE(Printed.find(u"Script Error Status: Aborted (line number 1)"), std::u16string::npos)
      << Narrow(Printed);
}

TEST_F(FlowTest, GotoWordsAreChecked) {
  // The script has a label a, so "goto a b" could jump if the extra word were ignored.
  const std::pair<const char *, const char16_t *> Cases[] = {
      {"goto", u"goto: Too few arguments\r\n"},
      {"goto a b", u"goto: Too many arguments\r\n"},
      {"goto -x", u"goto: Unknown flag - '-x'\r\n"},
      {"goto nowhere", u"No matching ':nowhere' for 'Goto' statement found. Line: 1\r\n"},
  };
  for (const auto &[Line, Message] : Cases) {
    std::u16string Printed = RunScript("goto.nsh", {Line, ":a", "probe never"});
    // Only as many characters as the message has are compared, because the report of the script's
    // end may follow it.
    EXPECT_EQ(Printed.substr(0, std::u16string(Message).size()), Message) << Line;
    EXPECT_EQ(Printed.find(u"never"), std::u16string::npos) << Narrow(Printed);
  }
  (VOID) Run(u"goto a");
  EXPECT_EQ(
      Output(),
      u"The command 'Goto' is incorrect outside of a script\r\nCommand Error Status: Aborted\r\n");
}

TEST_F(FlowTest, ExitSlashBLeavesOnlyTheScriptWithItsCode) {
  Write("inner.nsh", "probe inner\r\nexit /b 5\r\nprobe never\r\n");
  // The outer script goes on after inner.nsh and sees its code 5 as lasterror, printed in
  // hexadecimal. The shell itself has not been asked to end.
  RunScript("outer.nsh", {"inner.nsh", "probe %lasterror%"});
  EXPECT_EQ(Probes(), (Items{u"inner", u"0x5"}));
  EXPECT_FALSE(ShellCommandGetExit());
  // Without /b every script ends, and the shell is asked to end with the code.
  Log() = {};
  Write("inner2.nsh", "exit 0x10\r\nprobe never\r\n");
  RunScript("outer2.nsh", {"inner2.nsh", "probe never"});
  EXPECT_TRUE(Probes().empty());
  EXPECT_TRUE(ShellCommandGetExit());
  // Both flags matter: the exit request is set, and the script-only flag is clear. The code 0x10
  // arrives as 16.
  EXPECT_FALSE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandGetExitCode(), 16u);
}

TEST_F(FlowTest, ExitAtThePromptEndsTheShellAndIgnoresSlashB) {
  // Codes are read as hexadecimal even without 0x, so ff gives 255. The last row also shows that
  // command and flag match in either case.
  const std::pair<const char16_t *, UINT64> Cases[] = {
      {u"exit", 0}, {u"exit 7", 7}, {u"exit /b 5", 5}, {u"EXIT /B ff", 255}};
  for (const auto &[Line, Code] : Cases) {
    // The request of the previous round would otherwise still be set, and the check for it would
    // pass even if this line did nothing.
    ShellCommandCancelExit();
    EXPECT_EQ(Run(Line), EFI_SUCCESS);
    EXPECT_TRUE(ShellCommandGetExit()) << Narrow(Line);
    EXPECT_FALSE(ShellCommandGetScriptExit()) << Narrow(Line);
    EXPECT_EQ(ShellCommandGetExitCode(), Code) << Narrow(Line);
    EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  }
  ShellCommandCancelExit();
  EXPECT_EQ(Run(u"exit xyz"), EFI_SUCCESS);
  EXPECT_EQ(Output(), u"exit: Invalid argument - 'xyz'\r\n");
  EXPECT_FALSE(ShellCommandGetExit());
  // A leading minus makes the word a flag, so -1 is refused as unknown and never read as a number.
  // Neither refused line may leave an exit request behind.
  EXPECT_EQ(Run(u"exit -1"), EFI_SUCCESS);
  EXPECT_EQ(Output(), u"exit: Unknown flag - '-1'\r\n");
  EXPECT_FALSE(ShellCommandGetExit());
}

TEST_F(FlowTest, ShiftMovesTheParametersDownEvenPastTheTenth) {
  // The loop probes the first and ninth parameters and shifts until the first is empty. Of the
  // eleven words, k starts beyond %9. It reaches %9 after two shifts, giving "c|k", and %1 after
  // ten, giving "k|". A shift limited to the parameters that can be named would lose it.
  RunScript("shift.nsh",
            {":next", "if %1 == \"\" then", "  goto done", "endif", "probe %1 %9", "shift",
             "goto next", ":done"},
            u"a b c d e f g h i j k");
  EXPECT_EQ(Probes(), (Items{u"a|i", u"b|j", u"c|k", u"d|", u"e|", u"f|", u"g|", u"h|", u"i|",
                             u"j|", u"k|"}));
  Log() = {};
  // With nothing to shift the command complains, but the script is not ended by it.
  std::u16string Printed = RunScript("noargs.nsh", {"shift", "probe goes on"});
  EXPECT_EQ(Printed, u"shift: Too few arguments\r\ngoes on\r\n");
  EXPECT_EQ(Run(u"shift"), EFI_SUCCESS);
  EXPECT_EQ(Output(), u"The command 'shift' is incorrect outside of a script\r\n");
}

TEST_F(FlowTest, StallWaitsItsTimeAndChecksItsWords) {
  // Stall takes microseconds, so 1000000 is one second, or 10000000 units of the clock. The upper
  // bound leaves a tenth of a second for the rest of the command.
  uint64_t Before = Harness().Host().Time.Now();
  EXPECT_EQ(Run(u"stall 1000000"), EFI_SUCCESS);
  uint64_t Waited = Harness().Host().Time.Now() - Before;
  // The clock counts in 100 ns units.
  EXPECT_GE(Waited, 10000000u);
  EXPECT_LT(Waited, 11000000u);
  const std::pair<const char16_t *, const char16_t *> Cases[] = {
      {u"stall", u"stall: Too few arguments\r\n"},
      {u"stall 1 2", u"stall: Too many arguments\r\n"},
      {u"stall -1", u"stall: Unknown flag - '-1'\r\n"},
      {u"stall xyz", u"stall: Invalid argument - 'xyz'\r\n"},
  };
  for (const auto &[Line, Message] : Cases) {
    EXPECT_EQ(Run(Line), EFI_SUCCESS);
    EXPECT_EQ(Output(), Message);
  }
}

// Runs as the timer's notification while the stall is waiting, and signals the same event that a
// Ctrl-C at the console would.
VOID EFIAPI SignalBreak(EFI_EVENT, VOID *) {
  (VOID) gBS->SignalEvent(gEfiShellProtocol->ExecutionBreak);
}

TEST_F(FlowTest, ABreakEndsALongStallAndItsScript) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalBreak, nullptr, &Timer),
      EFI_SUCCESS);
  // Ctrl-C a quarter of a second into a wait of a thousand seconds.
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 2500000), EFI_SUCCESS);
  uint64_t Before = Harness().Host().Time.Now();
  std::u16string Printed =
      RunScript("wait.nsh", {"probe before", "stall 1000000000", "probe never"});
  uint64_t Waited = Harness().Host().Time.Now() - Before;
  EXPECT_EQ(gBS->CloseEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(Probes(), (Items{u"before"}));
  EXPECT_GE(Waited, 2500000u);
  // The stall has to notice the break within 50 ms of the signal, so it cannot sleep through its
  // time in one piece.
  EXPECT_LT(Waited, 3000000u);
  EXPECT_NE(Printed.find(u"Script Error Status: Aborted (line number 2)"), std::u16string::npos)
      << Narrow(Printed);
  (VOID) gBS->CheckEvent(gEfiShellProtocol->ExecutionBreak);
}

TEST_F(FlowTest, RegistersItsCommandsWithItsPackageAndHelpPages) {
  struct Expected {
    const char16_t *Name;
    BOOLEAN LastError;
    EFI_STRING_ID HelpId;
  };
  // Only exit is registered with LastError set. The help numbers are string ids in the package, so
  // they change together with the order of its strings.
  const Expected Commands[] = {
      {u"stall", FALSE, 24}, {u"for", FALSE, 17},   {u"goto", FALSE, 19},
      {u"if", FALSE, 21},    {u"shift", FALSE, 22}, {u"exit", TRUE, 16},
      {u"else", FALSE, 23},  {u"endif", FALSE, 20}, {u"endfor", FALSE, 18},
  };
  // The array ends with a null handle. Finding the library's handle first and null second shows
  // that its package list is registered exactly once. The caller owns the array and frees it.
  EFI_HII_HANDLE *Lists = HiiGetAllHandles(&gShellLevel1HiiGuid);
  ASSERT_NE(Lists, nullptr);
  EXPECT_EQ(Lists[0], gShellLevel1HiiHandle);
  EXPECT_EQ(Lists[1], nullptr);
  FreePool(Lists);
  for (const Expected &Command : Commands) {
    COMMAND_REGISTRATION *Found = ShellCommandFindRegistration(Command.Name);
    ASSERT_NE(Found, nullptr) << Narrow(Command.Name);
    EXPECT_EQ(Found->LastError, Command.LastError) << Narrow(Command.Name);
    EXPECT_EQ(Found->ManFormatHelp, Command.HelpId) << Narrow(Command.Name);
    EXPECT_EQ(Found->HiiHandle, gShellLevel1HiiHandle);
    EXPECT_EQ(Text(Found->GetManFileName()), u"ShellCommands");
    CHAR16 *Page = HiiGetStringById(gShellLevel1HiiHandle, Command.HelpId);
    ASSERT_NE(Page, nullptr);
    // The page must start with the title line of its own command, which catches a help id that
    // points to a valid string of another command.
    EXPECT_EQ(Text(Page).rfind(u".TH " + std::u16string(Command.Name) + u" 0 \"", 0), 0u)
        << Narrow(Text(Page));
    FreePool(Page);
  }
}

}  // namespace
}  // namespace kest::shell::test
