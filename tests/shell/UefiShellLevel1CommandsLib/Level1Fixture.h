// Scripts through the shell's own script runner with the level-1 library registered, on the
// shell kept for the whole test program; "probe" and the other test commands of the core's
// fixture record what they were given.
#pragma once

#include <string>
#include <vector>

#include "tests/shell/core/ShellRunFixture.h"

namespace kest::shell::test {

class Level1Test : public ShellRun {
 protected:
  void SetUp() override;

  // Writes NAME (lines joined with CR LF) to FS0:\ and runs "NAME ARGUMENTS"; what the script
  // printed.
  std::u16string RunScript(const std::string &Name, const std::vector<std::string> &Lines,
                           const std::u16string &Arguments = u"");
  // Each probe's words after its name, one entry per run.
  std::vector<std::u16string> Probes();
};

}  // namespace kest::shell::test
