// The level-1 library registered once on the core's test shell.
#include "tests/shell/UefiShellLevel1CommandsLib/Level1Fixture.h"

#include "shell/UefiShellLevel1CommandsLib/UefiShellLevel1CommandsLib.h"
#include "shell/lib/ShellCommandLib.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

void Level1Test::SetUp() {
  // Before the core fixture's test commands, so the real if takes its name.
  static bool Registered = false;
  if (!Registered) {
    Registered = true;
    Harness();
    ASSERT_EQ(ShellLevel1CommandsLibConstructor(Harness().Image(), gST), EFI_SUCCESS);
  }
  ShellRun::SetUp();
  // With echo on, the script's own lines would be printed among the output, and the tests that
  // compare its beginning with a message would fail.
  ShellCommandSetEchoState(FALSE);
  // RunScript() starts scripts by their bare name, which needs the current directory to be the one
  // they are written to.
  ASSERT_EQ(Harness().Shell()->SetCurDir(nullptr, u"FS0:\\"), EFI_SUCCESS);
}

std::u16string Level1Test::RunScript(const std::string &Name, const std::vector<std::string> &Lines,
                                     const std::u16string &Arguments) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\r\n";
  }
  Write(Name, Text);
  (VOID) Run(Wide(Name) + (Arguments.empty() ? u"" : u" " + Arguments));
  return Output();
}

// Entries of other test commands, such as fail, are passed over. "probe first 1" becomes
// "first|1", so a '|' marks where one word ended, and a probe without words gives an empty entry.
std::vector<std::u16string> Level1Test::Probes() {
  std::vector<std::u16string> Result;
  for (const auto &Words : Log().Words) {
    if (!Words.empty() && Words[0] == u"probe") {
      std::u16string Joined;
      for (size_t Index = 1; Index < Words.size(); Index++) {
        Joined += (Index > 1 ? u"|" : u"") + Words[Index];
      }
      Result.push_back(Joined);
    }
  }
  return Result;
}

}  // namespace kest::shell::test
