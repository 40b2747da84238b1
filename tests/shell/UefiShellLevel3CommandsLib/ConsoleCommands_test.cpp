// ver, echo, cls, pause and getmtc on the test shell, with their texts compared byte for byte,
// and the level-3 library's registrations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Protocol/SimpleTextOut.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/base/memory/Guid.h"
#include "support/uefi/HiiPackageList.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {
namespace {

// Checks the console commands of the level-3 library by running command lines and comparing status
// and text, and looks directly at the command, alias and HII lists for what the library
// registered. Most cases are table rows run in order within one fixture, so echo state, colours
// and script flags carry over from row to row unless a test resets them. Tests that care about
// screen positions or clearing read rows of the test console instead of captured output. Pause has
// its own fixture, since it needs a current script.
std::u16string Format(const char *Pattern, ...) {
  char Text[256];
  va_list Arguments;
  va_start(Arguments, Pattern);
  std::vsnprintf(Text, sizeof(Text), Pattern, Arguments);
  va_end(Arguments);
  return Wide(Text);
}

// Walks the circular list until it is back at the head and returns null if nothing matched. The
// comparison is case-sensitive, and the record still belongs to the list.
const COMMAND_REGISTRATION *Registration(const std::u16string &Name) {
  for (LIST_LINK *Node = gShellCommandList.ForwardLink; Node != &gShellCommandList;
       Node = Node->ForwardLink) {
    // The cast takes the link's address as the record's address, so it relies on the link being
    // the first member.
    auto *Command = (const COMMAND_REGISTRATION *)Node;
    if (Name == Command->CommandString) {
      return Command;
    }
  }
  return nullptr;
}

using ConsoleCommandsTest = Level3Test;

TEST_F(ConsoleCommandsTest, RegistersItsCommandsAndAliasWithItsPackageAndHelpPages) {
  struct Expected {
    const char16_t *Name;
    BOOLEAN LastError;
    EFI_STRING_ID HelpId;
  };
  const Expected Commands[] = {
      {u"type", TRUE, 39},  {u"touch", TRUE, 38},  {u"ver", TRUE, 40},
      {u"alias", TRUE, 33}, {u"cls", TRUE, 34},    {u"echo", FALSE, 35},
      {u"pause", TRUE, 37}, {u"getmtc", TRUE, 36}, {u"help", TRUE, 32},
  };
  // The handle array ends with a null entry and belongs to the caller. The library's handle
  // followed by null shows that exactly one package list carries this GUID.
  EFI_HII_HANDLE *Lists = HiiGetAllHandles(&gShellLevel3HiiGuid);
  ASSERT_NE(Lists, nullptr);
  EXPECT_EQ(Lists[0], gShellLevel3HiiHandle);
  EXPECT_EQ(Lists[1], nullptr);
  FreePool(Lists);
  for (const Expected &Command : Commands) {
    const COMMAND_REGISTRATION *Found = Registration(Command.Name);
    ASSERT_NE(Found, nullptr) << Narrow(Command.Name);
    EXPECT_EQ(Found->LastError, Command.LastError) << Narrow(Command.Name);
    EXPECT_EQ(Found->HiiHandle, gShellLevel3HiiHandle);
    EXPECT_EQ(Found->ManFormatHelp, Command.HelpId);
    EXPECT_EQ(std::u16string(Found->GetManFileName()), u"ShellCommands");
    // The string is a fresh allocation, released at the end of each round.
    CHAR16 *Page = HiiGetStringById(Found->HiiHandle, Found->ManFormatHelp);
    ASSERT_NE(Page, nullptr);
    // rfind from position 0 can match only at the start, so this is a prefix test. The blank after
    // the name keeps a longer command name from matching.
    EXPECT_EQ(std::u16string(Page).rfind(u".TH " + std::u16string(Command.Name) + u" ", 0), 0u)
        << Narrow(Page);
    FreePool(Page);
  }
  auto *Cat = (const ALIAS_REGISTRATION *)gShellAliasList.ForwardLink;
  // In an empty list the forward link is the head itself, not an alias record, so this must pass
  // before the fields are read.
  ASSERT_NE(&Cat->Link, &gShellAliasList);
  EXPECT_EQ(std::u16string(Cat->Alias), u"cat");
  EXPECT_EQ(std::u16string(Cat->CommandString), u"type");
  // A name another library registered first keeps its owner.
  EXPECT_EQ(ShellCommandRegister(u"VER", nullptr, nullptr, 3, u"", TRUE, nullptr, 0),
            EFI_ALREADY_STARTED);

  // The destructor is called by hand, after every check that needs the registered strings, because
  // it removes the package list.
  ShellLevel3CommandsLibDestructor(Harness.Image(), gST);
  EXPECT_EQ(gShellLevel3HiiHandle, nullptr);
  EXPECT_EQ(HiiGetAllHandles(&gShellLevel3HiiGuid), nullptr);
  // A second call finds the handle already null and only has to return.
  ShellLevel3CommandsLibDestructor(Harness.Image(), gST);
}

TEST_F(ConsoleCommandsTest, VerPrintsTheShellSupplierAndFirmwareLines) {
  // The major revision is in the upper 16 bits and the minor in the lower 16. The line is built
  // from the live system table, so it follows whatever the harness set up.
  UINT32 Revision = gST->Hdr.Revision;
  std::string Firmware =
      Narrow(Format("UEFI v%u.%02u (%s, 0x%08x)\r\n", Revision >> 16, Revision & 0xFFFF,
                    Narrow(gST->FirmwareVendor).c_str(), gST->FirmwareRevision));
  const std::string Full = "UEFI Interactive Shell v2.2\r\nQUEND II\r\n" + Firmware;
  // The -_pa option adds its "64" line to each form, even after the flag conflict, where the
  // status still reports the error.
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    std::string Output;
  } Cases[] = {
      {u"ver", SHELL_SUCCESS, Full},
      {u"ver -t", SHELL_SUCCESS, "UEFI Interactive Shell v2.2\r\n"},
      {u"ver -TERSE", SHELL_SUCCESS, "UEFI Interactive Shell v2.2\r\n"},
      {u"ver -s", SHELL_SUCCESS, "2.2\r\n"},
      {u"ver -_pa", SHELL_SUCCESS, Full + "64\r\n"},
      {u"ver -s -_pa", SHELL_SUCCESS, "2.2\r\n64\r\n"},
      {u"ver -s -t", SHELL_INVALID_PARAMETER,
       "ver: Flags conflict with - '-t or -terse' and '-s'\r\n"},
      {u"ver -s -terse -_pa", SHELL_INVALID_PARAMETER,
       "ver: Flags conflict with - '-t or -terse' and '-s'\r\n64\r\n"},
      {u"ver now", SHELL_INVALID_PARAMETER, "ver: Too many arguments\r\n"},
      {u"ver -x", SHELL_INVALID_PARAMETER, "ver: Unknown flag - '-x'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(Narrow(TakeOutput()), Case.Output) << Narrow(Case.Line);
  }
}

TEST_F(ConsoleCommandsTest, VerPrintsTheFirmwareMinorRevisionWithTwoDigits) {
  const struct {
    UINT32 Revision;
    const char *Line;
  } Cases[] = {{(2u << 16) | 70, "UEFI v2.70 ("},
               {(2u << 16) | 3, "UEFI v2.03 ("},
               {(1u << 16) | 10, "UEFI v1.10 ("}};
  // gST is shared by the whole process, so the revision is put back at the end. The loop uses
  // EXPECT, which does not leave the test early and skip that.
  UINT32 Saved = gST->Hdr.Revision;
  for (const auto &Case : Cases) {
    gST->Hdr.Revision = Case.Revision;
    EXPECT_EQ(Run(u"ver"), SHELL_SUCCESS);
    std::string Text = Narrow(TakeOutput());
    // The line break in front ties the match to the start of a line. A minor revision of 3 must
    // read "2.03", and 70 must read "2.70".
    EXPECT_NE(Text.find(std::string("\r\n") + Case.Line), std::string::npos) << Text;
  }
  gST->Hdr.Revision = Saved;
}

TEST_F(ConsoleCommandsTest, VerStartsAtColumnZeroOfTheCursorRow) {
  // Output goes to the console instead of the capture, because the test is about where on the
  // screen the text lands.
  Parameters.StdOut = &FileInterfaceStdOut;
  (VOID) gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)u"\r\nShell> ");
  // The prompt "Shell> " stands in row 1. "2.2" replaces "She", so "ll> " remains behind it.
  EXPECT_EQ(Run(u"ver -s"), SHELL_SUCCESS);
  // The text starts over the prompt, at column 0.
  EXPECT_EQ(Console.Row(1).substr(0, 8), u"2.2ll>  ");
}

TEST_F(ConsoleCommandsTest, EchoPrintsWordsOrSwitchesTheScriptEcho) {
  // The rows share one echo state, so their order matters: the second plain "echo" reports off
  // only because the row before it switched it off. With both options given, -on wins.
  const struct {
    const char16_t *Line;
    const char16_t *Output;
    BOOLEAN EchoAfter;
  } Cases[] = {
      {u"echo", u"Echo is on.\r\n", TRUE},
      {u"echo hello   big world", u"hello big world\r\n", TRUE},
      // Numbers are words, not options.
      {u"echo -5 apples", u"-5 apples\r\n", TRUE},
      // Colour codes that arrive in the words are text.
      {u"echo %Hbright%N", u"%Hbright%N\r\n", TRUE},
      {u"echo -off", u"", FALSE},
      {u"echo", u"Echo is off.\r\n", FALSE},
      {u"echo -on and more words", u"", TRUE},
      {u"echo -on -off", u"", TRUE},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), SHELL_SUCCESS) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
    EXPECT_EQ(ShellCommandGetEchoState(), Case.EchoAfter) << Narrow(Case.Line);
  }
  EXPECT_EQ(Run(u"echo -x"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"echo: Unknown flag - '-x'\r\n");
}

// An empty word (a quoted "") is a word like the others: alone it prints an empty line, and
// the words around it keep their places.
TEST_F(ConsoleCommandsTest, EchoKeepsEmptyWords) {
  // One blank goes between neighbouring words, so "a", "" and "b" give "a", two blanks and "b",
  // while "a" and "" leave one blank at the end.
  const struct {
    std::vector<std::u16string> Words;
    const char16_t *Output;
  } Cases[] = {
      {{u"echo", u""}, u"\r\n"},
      {{u"echo", u"", u"a"}, u" a\r\n"},
      {{u"echo", u"a", u"", u"b"}, u"a  b\r\n"},
      {{u"echo", u"a", u""}, u"a \r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(RunWords(Case.Words), SHELL_SUCCESS);
    EXPECT_EQ(TakeOutput(), Case.Output) << "words: " << Case.Words.size();
  }
}

TEST_F(ConsoleCommandsTest, ClsSetsColoursAndClears) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // An attribute holds the foreground in its low four bits and the background above them. "cls 2
  // 15" gives 0x2F, and "cls 1" turns 0x0E into 0x1E. In the -sfo row 0x4E is reported as 78, with
  // foreground 14 and background 4.
  const struct {
    const char16_t *Line;
    UINTN Before;
    SHELL_STATUS Status;
    UINTN After;
    const char16_t *Output;
  } Cases[] = {
      {u"cls", 0x1E, SHELL_SUCCESS, 0x1E, u""},
      // A background alone keeps the foreground; background 0 is black.
      {u"cls 1", 0x0E, SHELL_SUCCESS, 0x1E, u""},
      {u"cls 0 14", 0x17, SHELL_SUCCESS, 0x0E, u""},
      {u"cls 7 0", 0x0F, SHELL_SUCCESS, 0x70, u""},
      {u"cls 2 15", 0x07, SHELL_SUCCESS, 0x2F, u""},
      {u"cls 8", 0x07, SHELL_INVALID_PARAMETER, 0x07, u"cls: Invalid argument - '8'\r\n"},
      {u"cls 12", 0x07, SHELL_INVALID_PARAMETER, 0x07, u"cls: Invalid argument - '12'\r\n"},
      {u"cls 1 16", 0x07, SHELL_INVALID_PARAMETER, 0x07, u"cls: Invalid argument - '16'\r\n"},
      {u"cls 1 x", 0x07, SHELL_INVALID_PARAMETER, 0x07, u"cls: Invalid argument - 'x'\r\n"},
      {u"cls 1 015", 0x07, SHELL_INVALID_PARAMETER, 0x07, u"cls: Invalid argument - '015'\r\n"},
      {u"cls 1 2 3", 0x07, SHELL_INVALID_PARAMETER, 0x07, u"cls: Too many arguments\r\n"},
      {u"cls -sfo 1", 0x07, SHELL_INVALID_PARAMETER, 0x07, u"cls: Too many arguments\r\n"},
      {u"cls -sfo", 0x4E, SHELL_SUCCESS, 0x4E,
       u"ShellCommand,\"cls\"\r\nConOutAttribInfo,\"78\",\"14\",\"4\"\r\n"},
  };
  for (const auto &Case : Cases) {
    ASSERT_EQ(ConOut->SetAttribute(ConOut, Case.Before), EFI_SUCCESS);
    (VOID) ConOut->OutputString(ConOut, (CHAR16 *)u"left over");
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ((UINTN)ConOut->Mode->Attribute, Case.After) << Narrow(Case.Line);
    EXPECT_EQ(TakeOutput(), Case.Output) << Narrow(Case.Line);
    // The text written before the command serves as a marker: if it is gone from row 0, the screen
    // was cleared.
    bool Cleared = Console.Row(0).find(u"left over") == std::u16string::npos;
    // Clearing is expected only from a success that printed nothing. Refused lines must leave the
    // screen alone, and so must -sfo, which succeeds but only reports.
    EXPECT_EQ(Cleared, Case.Status == SHELL_SUCCESS && Case.Output[0] == u'\0')
        << Narrow(Case.Line);
    (VOID) ConOut->ClearScreen(ConOut);
  }
}

class PauseTest : public Level3Test {
 protected:
  // Makes a script current, as the script engine does while a script runs.
  void EnterScript() {
    // The record starts zeroed, but an empty list is one whose head points to itself, so both list
    // heads must be set up before the script becomes current.
    auto *Script = (SCRIPT_RECORD *)AllocateZeroedPool(sizeof(SCRIPT_RECORD));
    // sizeof counts bytes including the terminating null: six characters, 12 bytes.
    Script->ScriptName = (CHAR16 *)AllocatePoolCopy(sizeof(u"x.nsh"), u"x.nsh");
    InitListHead(&Script->CommandList);
    InitListHead(&Script->SubstList);
    ASSERT_EQ(ShellCommandSwitchScript(Script), Script);
  }
};

TEST_F(PauseTest, OutsideAScriptIsRefused) {
  EXPECT_EQ(Run(u"pause"), SHELL_UNSUPPORTED);
  EXPECT_EQ(TakeOutput(), u"The command 'pause' is not allowed outside of a script\r\n");
  // A refused pause must not ask the shell to exit.
  EXPECT_FALSE(ShellCommandGetExit());
}

TEST_F(PauseTest, QuitEndsTheScriptAndAnyOtherKeyGoesOn) {
  EnterScript();
  // The 'q' row comes last because it sets the exit flags, which are checked after the loop.
  const struct {
    const char16_t *Line;
    CHAR16 Key;
    SHELL_STATUS Status;
    const char16_t *Prompt;
  } Cases[] = {
      {u"pause", u'x', SHELL_SUCCESS, u"Enter 'q' to quit, any other key to continue:\r\n"},
      {u"pause -q", u' ', SHELL_SUCCESS, u""},
      {u"pause", u'q', SHELL_ABORTED, u"Enter 'q' to quit, any other key to continue:\r\n"},
  };
  for (const auto &Case : Cases) {
    // The key is queued before the command runs, so pause finds it waiting.
    Console.QueueKey(0, Case.Key);
    EXPECT_EQ(Run(Case.Line), Case.Status) << Narrow(Case.Line);
    // Only the beginning of the output is compared, up to the length of the expected prompt.
    EXPECT_EQ(TakeOutput().substr(0, std::u16string(Case.Prompt).size()), Case.Prompt)
        << Narrow(Case.Line);
  }
  // Only the current script is left, with exit code 0.
  EXPECT_TRUE(ShellCommandGetExit());
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_EQ(ShellCommandGetExitCode(), 0u);

  // The script is still current here, so the argument check is what refuses the line.
  EXPECT_EQ(Run(u"pause now"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"pause: Too many arguments\r\n");
}

TEST_F(ConsoleCommandsTest, GetmtcPrintsIncreasingCounts) {
  ASSERT_EQ(Run(u"getmtc"), SHELL_SUCCESS);
  std::u16string First = TakeOutput();
  ASSERT_EQ(Run(u"getmtc"), SHELL_SUCCESS);
  std::u16string Second = TakeOutput();
  // Sixteen hexadecimal digits and the two characters of the line end make 18.
  ASSERT_EQ(First.size(), 18u) << Narrow(First);
  ASSERT_EQ(Second.size(), 18u);
  EXPECT_EQ(First.substr(16), u"\r\n");
  // The counts are parsed as hexadecimal and need only increase; they need not be consecutive.
  EXPECT_LT(std::stoull(Narrow(First.substr(0, 16)), nullptr, 16),
            std::stoull(Narrow(Second.substr(0, 16)), nullptr, 16));
  EXPECT_EQ(Run(u"getmtc 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"getmtc: Too many arguments\r\n");
}

}  // namespace
}  // namespace kest::shell::test
