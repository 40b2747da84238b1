// The level-3 library registered on the test shell, with its commands run as the dispatcher
// runs them: words in the shell's parameters record, standard output into a memory file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/ShellParameters.h"
#include "Uefi/ShellStatus.h"
#include "host/console/Consoles.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {

class Level3Test : public testing::Test {
 protected:
  Level3Test();
  ~Level3Test() override;

  // Splits the line at blanks and runs its first word's registered handler.
  SHELL_STATUS Run(const std::u16string &Line);
  // The words as the shell's splitter would hand them over.
  SHELL_STATUS RunWords(std::vector<std::u16string> Words);
  // What the commands wrote since the last call, as the UCS-2 text of standard output.
  std::u16string TakeOutput();

  ShellHarness Harness;
  console::ScriptedConsole Console{Harness.Host()};
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  EFI_FILE_PROTOCOL *Output = nullptr;
};

}  // namespace kest::shell::test
