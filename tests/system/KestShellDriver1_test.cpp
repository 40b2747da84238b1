// The driver1 commands through `kest shell` in a pipe, with the driver-model test image started
// by --driver: connect builds the tree devtree shows, drivers lists both drivers, and
// disconnect -r takes the children away again.
#include <gtest/gtest.h>

#include <string>

#include "tests/system/CommandRun.h"

namespace {

using kest::test::CommandRun;
using kest::test::RunCommand;

CommandRun Shell(const std::string &Keys) {
  return RunCommand("printf '" + Keys + "' | " + std::string(KEST_PROGRAM) + " shell --driver '" +
                    KEST_DRIVER_MODEL_TEST_DRIVER + "' -- -noversion -nomap 2>/dev/null");
}

TEST(KestShellDriver1, ConnectDevtreeDriversAndDisconnectOnTheTestImage) {
  CommandRun Run = Shell("connect -r\\ndevtree\\ndrivers\\ndisconnect -r\\ndevtree\\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  size_t Tree = Run.Output.find("] Kest Test Bus\n   Ctrl[");
  ASSERT_NE(Tree, std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("] Kest Test Device 0\n   Ctrl[", Tree), std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find(" 00000010 B X X  1  2 Kest Test Bus Driver                "
                            "KestDriverModelTestDriver.so\n"),
            std::string::npos)
      << Run.Output;
  size_t After = Run.Output.find("Shell> disconnect -r");
  ASSERT_NE(After, std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("Kest Test Device", After), std::string::npos) << Run.Output;
  // With no driver left on it, the root is named by its device path.
  EXPECT_NE(Run.Output.find("] VenHw(5D0C6A2E-1B43-4C7E-9A51-6E1F2A9047B3)\n", After),
            std::string::npos)
      << Run.Output;
}

// Before the shell every DXE driver of the build runs, the configuration database first, as a
// boot starts them: dh sees their images in that order, drivers the one with a binding.
TEST(KestShellDriver1, EveryDxeDriverOfTheBuildRunsBeforeTheShell) {
  CommandRun Run = RunCommand("printf 'dh\\ndrivers\\n' | " + std::string(KEST_PROGRAM) +
                              " shell -- -noversion -nomap 2>/dev/null");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  size_t At = 0;
  for (const char *Image : {"ConfigDatabaseDriver.so", "FormDisplayDriver.so",
                            "VmSettingsDriver.so", "Ipv4StackDriver.so", "Shell.so"}) {
    At = Run.Output.find(std::string("LoadedImage(") + Image + ")", At);
    ASSERT_NE(At, std::string::npos) << Image << "\n" << Run.Output;
  }
  EXPECT_NE(Run.Output.find(" IP4 Network Service Driver          Ipv4StackDriver.so\n"),
            std::string::npos)
      << Run.Output;
}

TEST(KestShellDriver1, ADriverFileThatIsNoDriverImageIsOneLineWithItsReason) {
  CommandRun Run =
      RunCommand(std::string(KEST_PROGRAM) + " shell --driver /nonexistent.so < /dev/null 2>&1");
  EXPECT_EQ(Run.ExitCode, 125);
  EXPECT_EQ(
      Run.Output,
      "kest: --driver /nonexistent.so: cannot read /nonexistent.so: No such file or directory\n");
  // An application is refused before anything of it runs.
  Run = RunCommand(std::string(KEST_PROGRAM) + " shell --driver '" + KEST_SHELL_IMAGE +
                   "' < /dev/null 2>&1");
  EXPECT_EQ(Run.ExitCode, 125);
  EXPECT_EQ(Run.Output, "kest: --driver " + std::string(KEST_SHELL_IMAGE) +
                            ": an image of kind application, not a driver\n");
}

}  // namespace
