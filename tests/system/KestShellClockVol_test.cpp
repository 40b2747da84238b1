// set, date, time, timezone, vol and reset through `kest shell` as a user types them: values
// set on one line read back on the next, the label checked on the host side, and a shutdown
// ending the run with its status.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::RunCommand;

class KestShellClockVol : public testing::Test {
 protected:
  KestShellClockVol() { fs::create_directories(Volume); }
  ~KestShellClockVol() override { fs::remove_all(Directory); }

  kest::test::CommandRun Shell(const std::string &Lines, const std::string &Options = "") {
    std::ofstream(Directory / "keys") << Lines;
    auto Run =
        RunCommand(std::string(KEST_PROGRAM) + " shell " + Options + " --volume " +
                   Volume.string() + " -- -nostartup < " + (Directory / "keys").string() + " 2>&1");
    EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
    return Run;
  }

  fs::path Directory =
      fs::temp_directory_path() / ("kest-clockvol-system-" + std::to_string(getpid()));
  fs::path Volume = Directory / "volume";
};

TEST_F(KestShellClockVol, ValuesSetReadBack) {
  auto Run = Shell(
      "set -v greeting hello\n"
      "set greeting\n"
      "date 06/15/2031\n"
      "date\n"
      "time 08:30 -tz -300\n"
      "timezone\n"
      "timezone -s 05:30\n"
      "timezone -f\n"
      "time 99:00\n"
      "fs0:\n"
      "vol -n KESTDATA\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  const std::string &Screen = Run.Output;
  EXPECT_NE(Screen.find("greeting = hello\n"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("06/15/2031\n"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("UTC-05:00\n"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("UTC+05:30, Chennai, Kolkata, Mumbai, New Delhi\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("time: Invalid argument - '99:00'\n"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Volume KESTDATA (rw)\n"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find(" bytes total disk space\n"), std::string::npos) << Screen;

  char Label[64];
  ssize_t Length = getxattr(Volume.c_str(), "user.kest.label", Label, sizeof(Label));
  ASSERT_GT(Length, 0);
  EXPECT_EQ(std::string(Label, static_cast<size_t>(Length)), "KESTDATA");
}

TEST_F(KestShellClockVol, ClockStartsAtTheGivenTime) {
  auto Run = Shell("date\ntime\ntimezone\n", "--time '2030-01-02 03:04:05'");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("01/02/2030\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("03:04:0"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("LOCAL\n"), std::string::npos) << Run.Output;

  for (const char *Bad : {"2030-02-30 00:00", "2030-01-02", "tomorrow", "2030-01-02 03:04:05x"}) {
    auto Refused =
        RunCommand(std::string(KEST_PROGRAM) + " shell --time '" + Bad + "' </dev/null 2>&1");
    EXPECT_EQ(Refused.ExitCode, 125) << Bad;
    EXPECT_EQ(Refused.Output, "kest: --time wants a date and time as YYYY-MM-DD HH:MM[:SS], not '" +
                                  std::string(Bad) + "'\n");
  }
}

TEST_F(KestShellClockVol, ShutdownEndsTheRun) {
  auto Run = Shell("reset -w -s\nreset -s\necho not reached\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("reset: Too many arguments.\n"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("not reached\n"), std::string::npos) << Run.Output;
}

}  // namespace
