// What the caller of `kest shell` learns: the exit code of a script's exit, a failure when the
// script or line it ran stopped on an error, and a startup script whose error leaves the shell
// running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::RunCommand;

// Runs one kest process per call on a scratch volume of scripts and judges it by exit code and
// merged output. Put must fill the volume before Kest runs, because Kest returns only with the
// finished result. The destructor removes the directory, so one test's scripts don't reach the
// next.
class KestShellExitStatus : public testing::Test {
 protected:
  KestShellExitStatus() { fs::create_directories(Volume); }
  ~KestShellExitStatus() override { fs::remove_all(Directory); }

  void Put(const std::string &Name, const std::string &Text) {
    std::ofstream(Volume / Name, std::ios::binary) << Text;
  }
  kest::test::CommandRun Kest(const std::string &ShellArguments, const std::string &Keys = "") {
    // The keys lie beside the volume, not in it, so the script volume holds just what Put wrote.
    // With no Keys the file is empty and input ends at once.
    std::ofstream(Directory / "keys") << Keys;
    return RunCommand(std::string(KEST_PROGRAM) + " shell --volume " + Volume.string() + " -- " +
                      ShellArguments + " < " + (Directory / "keys").string() + " 2>&1");
  }

  fs::path Directory =
      fs::temp_directory_path() / ("kest-exit-status-system-" + std::to_string(getpid()));
  // Must stay declared after Directory: members are initialized in declaration order.
  fs::path Volume = Directory / "volume";
};

TEST_F(KestShellExitStatus, TheCallerSeesTheScriptsOutcome) {
  Put("four.nsh", "echo four\r\nexit 4\r\n");
  Put("stops.nsh", "echo before\r\ngoto nowhere\r\necho never\r\n");
  Put("redirect.nsh", "echo hi > fs0:\\no\\where.txt\r\necho never\r\n");
  Put("fine.nsh", "echo fine\r\n");
  // The host's shell parses these strings first. The single quotes keep the backslashes and pass
  // '>' on as a plain argument, so the redirection is left to kest.
  const struct {
    const char *Arguments;
    int ExitCode;  // -1: any failure
  } Cases[] = {
      {"-nostartup -exit 'fs0:\\four.nsh'", 4},
      {"-nostartup -exit 'fs0:\\stops.nsh'", -1},
      {"-nostartup -exit 'fs0:\\redirect.nsh'", -1},
      {"-nostartup -exit echo hi '>' 'fs0:\\no\\where.txt'", -1},
      {"-nostartup -exit 'fs0:\\fine.nsh'", 0},
  };
  for (const auto &Case : Cases) {
    auto Run = Kest(Case.Arguments);
    if (Case.ExitCode < 0) {
      EXPECT_NE(Run.ExitCode, 0) << Case.Arguments << "\n" << Run.Output;
    } else {
      EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Case.Arguments << "\n" << Run.Output;
    }
    EXPECT_EQ(Run.Output.find("never"), std::string::npos) << Case.Arguments << Run.Output;
    EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
  }
}

TEST_F(KestShellExitStatus, AStartupScriptThatStopsLeavesTheShellRunning) {
  Put("startup.nsh", "echo started\r\ngoto nowhere\r\necho never\r\n");
  auto Run = Kest("-startup 'fs0:\\startup.nsh'", "echo still-here\nexit 6\n");
  // The startup script has no exit of its own, so 6 can only come from the typed line.
  EXPECT_EQ(Run.ExitCode, 6) << Run.Output;
  EXPECT_NE(Run.Output.find("Script Error Status: Aborted (line number 2)"), std::string::npos)
      << Run.Output;
  // The leading newline matches the printed word, not the typed "echo still-here".
  EXPECT_NE(Run.Output.find("\nstill-here\n"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("never"), std::string::npos) << Run.Output;
}

}  // namespace
