// The level-2 file commands through `kest shell` as a user types them, with the host side of the
// volume checked: ls and its alias, ls -sfo into a file that parse and Python's csv module both
// read back, ls -sfo piped into parse, and the aliases of mkdir, cd and rm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::RunCommand;

class KestShellLevel2 : public testing::Test {
 protected:
  KestShellLevel2() { fs::create_directories(Volume); }
  ~KestShellLevel2() override { fs::remove_all(Directory); }

  void Make(const std::string &Name, const std::string &Bytes, time_t Seconds) {
    std::ofstream(Volume / Name, std::ios::binary) << Bytes;
    struct timespec Times[2] = {{Seconds, 0}, {Seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (Volume / Name).c_str(), Times, 0), 0);
  }

  // The screen's lines for the lines typed.
  std::string Shell(const std::string &Lines) {
    std::ofstream(Directory / "keys") << Lines;
    auto Run = RunCommand(std::string(KEST_PROGRAM) + " shell --volume " + Volume.string() +
                          " -- -nostartup < " + (Directory / "keys").string() + " 2>&1");
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
    EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
    return Run.Output;
  }

  fs::path Directory =
      fs::temp_directory_path() / ("kest-level2-system-" + std::to_string(getpid()));
  fs::path Volume = Directory / "volume";
};

TEST_F(KestShellLevel2, LsRecordsReadByParseAndByPythonCsv) {
  Make("alpha.txt", "12345", 1577934245);     // 2020-01-02 03:04:05 UTC
  Make("beta.nsh", "echo hi\n", 1640995140);  // 2021-12-31 23:59:00 UTC
  std::string Screen = Shell(
      "fs0:\n"
      "dir\n"
      "ls -sfo >a list.csv\n"
      "parse list.csv FileInfo 2\n"
      "ls -sfo | parse FileInfo 3\n");
  EXPECT_NE(Screen.find("Directory of: FS0:\\\n"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("01/02/2020  03:04                   5  alpha.txt\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("          2 File(s)          13 bytes\n          0 Dir(s)\n"),
            std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("FS0:\\alpha.txt\nFS0:\\beta.nsh\nFS0:\\list.csv\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("\n5\n8\n"), std::string::npos) << Screen;

  // Python's csv module splits the records as a script of another system would.
  auto Csv = RunCommand(
      "python3 -c 'import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], newline=\"\")):\n"
      "    print(\"|\".join(row))' " +
      (Volume / "list.csv").string());
  ASSERT_EQ(Csv.ExitCode, 0) << Csv.Output;
  std::istringstream Rows(Csv.Output);
  std::string Row;
  std::getline(Rows, Row);
  EXPECT_EQ(Row, "ShellCommand|ls");
  std::getline(Rows, Row);
  EXPECT_EQ(Row.rfind("VolumeInfo|", 0), 0u) << Row;
  EXPECT_EQ(std::count(Row.begin(), Row.end(), '|'), 5) << Row;
  std::getline(Rows, Row);
  EXPECT_EQ(Row.rfind("FileInfo|FS0:\\alpha.txt|5|", 0), 0u) << Row;
  EXPECT_EQ(std::count(Row.begin(), Row.end(), '|'), 10) << Row;
  EXPECT_EQ(Row.substr(Row.size() - 20), "|03:04:05|02.01.2020") << Row;
  std::getline(Rows, Row);
  EXPECT_EQ(Row.rfind("FileInfo|FS0:\\beta.nsh|8|", 0), 0u) << Row;
  EXPECT_EQ(Row.substr(Row.size() - 20), "|23:59:00|31.12.2021") << Row;
}

TEST_F(KestShellLevel2, AliasesRunTheirCommands) {
  std::string Screen = Shell(
      "fs0:\n"
      "md one\\two\n"
      "cd one\\two\n"
      "cd..\n"
      "cd\n"
      "cd\\\n"
      "cd\n"
      "del -q one\n"
      "attrib\n");
  EXPECT_NE(Screen.find("cd\nFS0:\\one\n"), std::string::npos) << Screen;
  EXPECT_FALSE(fs::exists(Volume / "one")) << Screen;
  EXPECT_EQ(Screen.find("Attrib:"), std::string::npos) << Screen;
  EXPECT_EQ(Screen.find("is not recognized"), std::string::npos) << Screen;
}

}  // namespace
