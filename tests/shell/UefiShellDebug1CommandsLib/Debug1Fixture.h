// The debug1 library registered on the test shell (beside the level-3 one), its commands run
// as the dispatcher runs them, with their output as text.
#pragma once

#include <string>

#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {

class Debug1Test : public Level3Test {
 protected:
  Debug1Test();
  ~Debug1Test() override;

  // Runs the line and gives what it printed.
  std::u16string Output(const std::u16string &Line, SHELL_STATUS *Status = nullptr);
};

}  // namespace kest::shell::test
