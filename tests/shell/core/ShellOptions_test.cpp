// The shell's own command line: "ShellOpt" and the load options, every start-up option, and the
// file to run kept as it was written.
#include "shell/core/ShellOptions.h"

#include "Guid/ShellVariable.h"
#include "shell/core/CommandLineExpand.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {
namespace {

class OptionsTest : public ShellRun {
 protected:
  struct Parsed {
    EFI_STATUS Status;
    SHELL_INIT_SETTINGS Settings;
    std::u16string File;
    std::u16string Options;
  };

  Parsed Parse(const std::u16string &Line) {
    EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
    Loaded.LoadOptions = const_cast<char16_t *>(Line.c_str());
    Loaded.LoadOptionsSize = static_cast<UINT32>((Line.size() + 1) * sizeof(CHAR16));
    return ParseLoaded(Loaded);
  }

  Parsed ParseLoaded(const EFI_LOADED_IMAGE_PROTOCOL &Loaded) {
    EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
    CHAR16 *Line = nullptr;
    Parsed Result = {};
    Result.Settings.Delay = 5;
    EXPECT_EQ(ShellReadCommandLine(&Loaded, &Parameters, &Line), EFI_SUCCESS);
    Result.Status = ShellParseOptions(Line, Parameters.Argv, Parameters.Argc, &Result.Settings);
    Result.File = Text(Result.Settings.FileName);
    Result.Options = Text(Result.Settings.FileOptions);
    for (CHAR16 *Text : {Result.Settings.FileName, Result.Settings.FileOptions, Line}) {
      if (Text != nullptr) {
        FreePool(Text);
      }
    }
    ShellFreeArguments(Parameters.Argv, Parameters.Argc);
    return Result;
  }
};

TEST_F(OptionsTest, EveryOptionSetsItsBitWithoutRegardToCase) {
  struct Case {
    const char16_t *Word;
    UINT16 Bit;
  };
  const Case Cases[] = {
      {u"-startup", SHELL_INIT_STARTUP},
      {u"-NOSTARTUP", SHELL_INIT_NO_STARTUP},
      {u"-noconsoleout", SHELL_INIT_NO_CONSOLE_OUT},
      {u"-NoConsoleIn", SHELL_INIT_NO_CONSOLE_IN},
      {u"-nointerrupt", SHELL_INIT_NO_INTERRUPT},
      {u"-NoMap", SHELL_INIT_NO_MAP},
      {u"-noversion", SHELL_INIT_NO_VERSION},
      {u"-nonest", SHELL_INIT_NO_NEST},
      {u"-DELAY", SHELL_INIT_DELAY},
      {u"-exit", SHELL_INIT_EXIT},
  };
  for (const Case &C : Cases) {
    Parsed Result = Parse(std::u16string(u"Shell.efi ") + C.Word);
    EXPECT_EQ(Result.Status, EFI_SUCCESS) << Narrow(C.Word);
    EXPECT_EQ(Result.Settings.Bits, C.Bit) << Narrow(C.Word);
    EXPECT_EQ(Result.File, u"(null)") << Narrow(C.Word);
  }
}

TEST_F(OptionsTest, DelayTakesTheNextWordWhenItIsANumber) {
  EXPECT_EQ(Parse(u"Shell.efi -delay 10").Settings.Delay, 10u);
  EXPECT_EQ(Parse(u"Shell.efi -delay :10").Settings.Delay, 10u);
  Parsed NoNumber = Parse(u"Shell.efi -delay x.nsh");
  EXPECT_EQ(NoNumber.Settings.Delay, 5u);
  EXPECT_EQ(NoNumber.File, u"x.nsh");
  EXPECT_EQ(Parse(u"Shell.efi -delay -5").Status, EFI_INVALID_PARAMETER);
}

TEST_F(OptionsTest, AnUnknownOptionIsRefusedWithItsWord) {
  Parsed Result = Parse(u"Shell.efi -nomap -bogus");
  EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Output(), u"The argument '-bogus' is incorrect.\r\n");
}

TEST_F(OptionsTest, TheFileAndItsOptionsKeepTheirQuotingAndEscapes) {
  Parsed Result = Parse(u"Shell.efi -nomap x.nsh a \"b c\" -d");
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Settings.Bits, SHELL_INIT_NO_MAP | SHELL_INIT_NO_STARTUP);
  EXPECT_EQ(Result.File, u"x.nsh");
  EXPECT_EQ(Result.Options, u"a \"b c\" -d");
  EXPECT_EQ(Parse(u"Shell.efi \"my file.nsh\"").File, u"\"my file.nsh\"");
  // What a nested shell is given runs as the parent would have run it.
  Parsed Nested = Parse(u"Shell.efi -exit echo \"a | b\" ^| %x% \"-?\" ^^ > f");
  EXPECT_EQ(Nested.File, u"echo");
  EXPECT_EQ(Nested.Options, u"\"a | b\" ^| %x% \"-?\" ^^ > f");
  // A word written with a quote or an escape first is the file, not an option.
  Parsed Dash = Parse(u"Shell.efi -exit ^-nomap");
  EXPECT_EQ(Dash.Status, EFI_SUCCESS);
  EXPECT_EQ(Dash.Settings.Bits, SHELL_INIT_EXIT | SHELL_INIT_NO_STARTUP);
  EXPECT_EQ(Dash.File, u"^-nomap");
  // -startup wins over the file for startup.nsh; the file is still recorded.
  EXPECT_EQ(Parse(u"Shell.efi -startup x.nsh").Settings.Bits,
            SHELL_INIT_STARTUP | SHELL_INIT_NO_STARTUP);
}

// However many option words come first, the file after them and its words are found.
TEST_F(OptionsTest, ManyOptionWordsBeforeTheFile) {
  for (int Count : {10, 63, 64, 200}) {
    std::u16string Line = u"Shell.efi";
    for (int Index = 0; Index < Count; Index++) {
      Line += Index % 2 == 0 ? u" -nomap" : u" -noversion";
    }
    Parsed Result = Parse(Line + u" run.nsh a b");
    EXPECT_EQ(Result.Status, EFI_SUCCESS) << Count;
    EXPECT_EQ(Result.File, u"run.nsh") << Count;
    EXPECT_EQ(Result.Options, u"a b") << Count;
  }
}

TEST_F(OptionsTest, ShellOptWithoutAFinalNulIsReadWithinItsSize) {
  // Five characters and an odd byte, no NUL: the text ends where the variable does.
  std::u16string Text = u"S -nomap";
  EFI_GUID Guid = gShellVariableGuid;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &Guid, 2, Text.size() * 2 + 1,
                             const_cast<char16_t *>(Text.data())),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  Parsed Result = ParseLoaded(Loaded);
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Settings.Bits, SHELL_INIT_NO_MAP);
  // Load options, when there are any, are what the shell was started with.
  Parsed Loaded2 = Parse(u"Shell.efi -noversion");
  EXPECT_EQ(Loaded2.Settings.Bits, SHELL_INIT_NO_VERSION);
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &Guid, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ParseLoaded(Loaded).Settings.Bits, 0u);
}

}  // namespace
}  // namespace kest::shell::test
