// bcfg through `kest shell` as a user types it: options added, given data and moved in one run,
// kept in the variable file, and listed again by a second run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

using kest::test::RunCommand;

class KestShellBcfg : public testing::Test {
 protected:
  KestShellBcfg() {
    std::filesystem::create_directories(Volume);
    std::ofstream(Volume / "x.efi") << "image";
  }
  ~KestShellBcfg() override { std::filesystem::remove_all(Directory); }

  // The screen's lines after the banner, for the lines typed.
  std::string Shell(const std::string &Lines) {
    std::ofstream(Directory / "keys") << Lines;
    auto Run = RunCommand(std::string(KEST_PROGRAM) + " shell --variables " +
                          (Directory / "vars").string() + " --volume " + Volume.string() +
                          " -- -nostartup < " + (Directory / "keys").string() + " 2>/dev/null");
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
    return Run.Output;
  }

  std::filesystem::path Directory =
      std::filesystem::temp_directory_path() / ("kest-bcfg-system-" + std::to_string(getpid()));
  std::filesystem::path Volume = Directory / "volume";
};

TEST_F(KestShellBcfg, ManagesBootAndDriverOptionsAcrossRuns) {
  std::string First = Shell(
      "fs0:\n"
      "bcfg boot add 0 x.efi \"Kest disk\"\n"
      "bcfg boot add 9 x.efi second\n"
      "bcfg boot -opt 1 ^\"abc^\"\n"
      "bcfg boot mv 1 0\n"
      "bcfg driver add 0 x.efi driver\n"
      "bcfg boot rm 7\n");
  EXPECT_NE(First.find("Target = 0000.\nbcfg: Add Boot0000 as 0\n"), std::string::npos) << First;
  EXPECT_NE(First.find("Target = 0001.\nbcfg: Add Boot0001 as 1\n"), std::string::npos) << First;
  EXPECT_NE(First.find("bcfg: Add Driver0000 as 0\n"), std::string::npos) << First;
  EXPECT_NE(First.find("bcfg: Numbers must be under 2.\n"), std::string::npos) << First;

  std::string Second = Shell("bcfg boot dump -v\nbcfg driver dump\n");
  EXPECT_NE(Second.find("Option: 00. Variable: Boot0001\n  Desc    - second\n"), std::string::npos)
      << Second;
  EXPECT_NE(Second.find("  Optional- Y\n  00000000: 61 00 62 00 63 00 00 00-"), std::string::npos)
      << Second;
  EXPECT_NE(Second.find("Option: 01. Variable: Boot0000\n  Desc    - Kest disk\n"),
            std::string::npos)
      << Second;
  EXPECT_NE(Second.find("/\\x.efi\n"), std::string::npos) << Second;
  EXPECT_NE(Second.find("Option: 00. Variable: Driver0000\n  Desc    - driver\n"),
            std::string::npos)
      << Second;
}

}  // namespace
