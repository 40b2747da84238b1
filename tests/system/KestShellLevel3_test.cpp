// The level-3 commands through `kest shell` in a pipe, on a volume of host files: type of 8-bit
// and UCS-2 files, touch of files the host then sees changed, a read-only file refused, aliases
// defined and used, and help with its result in lasterror.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::CommandRun;
using kest::test::RunCommand;

// Prepares files on a host directory, runs typed commands on it through kest, then checks the
// screen text and, for touch, the file times on the host. Contents, times and permissions have to
// be set before Shell, which returns after kest has ended. Commands that print nothing on success
// are judged by echoing lasterror right after them.
class KestShellLevel3 : public testing::Test {
 protected:
  void SetUp() override {
    Root_ = fs::temp_directory_path() / ("kest-level3-test-" + std::to_string(getpid()));
    fs::create_directories(Root_ / "volume");
  }
  void TearDown() override {
    std::error_code Ignored;
    // Only the touch test creates ro.txt. The error_code overload keeps the call from throwing in
    // the other tests, where the file is missing.
    fs::permissions(Root_ / "volume" / "ro.txt", fs::perms::owner_write, fs::perm_options::add,
                    Ignored);
    fs::remove_all(Root_);
  }

  // The keys from a file, so that any byte can be typed.
  CommandRun Shell(const std::string &Keys) {
    std::ofstream(Root_ / "keys", std::ios::binary) << Keys;
    return RunCommand(std::string(KEST_PROGRAM) + " shell --volume '" +
                      (Root_ / "volume").string() + "' -- -noversion -nomap < '" +
                      (Root_ / "keys").string() + "' 2>/dev/null");
  }
  void Write(const std::string &Name, const std::string &Bytes) {
    std::ofstream(Root_ / "volume" / Name, std::ios::binary) << Bytes;
  }

  fs::path Root_;
};

TEST_F(KestShellLevel3, TypeShowsEightBitAndUcs2Files) {
  Write("a.txt", "first\nsecond\tend\n");
  // The length is given because the text holds zero bytes, at which a plain literal would end. FF
  // FE marks little-endian UCS-2, then come four characters of two bytes each: 2 + 8 = 10.
  Write("w.txt", std::string("\xFF\xFEh\0i\0\r\0\n\0", 10));
  CommandRun Run = Shell("fs0:\ntype a.txt\ncat w.txt\ntype -a w.txt\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // The tab in a.txt is shown as a dot.
  EXPECT_NE(Run.Output.find("FS0:> type a.txt\nfirst\nsecond.end\n\nFS0:> "), std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("FS0:> cat w.txt\nhi\n\nFS0:> "), std::string::npos) << Run.Output;
  // With -a the same file is shown byte by byte: FF, FE and the zero after each letter become
  // dots, giving "..h.i.".
  EXPECT_NE(Run.Output.find("FS0:> type -a w.txt\n..h.i.\n"), std::string::npos) << Run.Output;
}

TEST_F(KestShellLevel3, TouchChangesTheHostFilesAndRefusesAReadOnlyOne) {
  Write("old.txt", "x");
  Write("ro.txt", "x");
  // Ten years back, so a touched file differs clearly from an untouched one.
  auto Past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
  fs::last_write_time(Root_ / "volume" / "old.txt", Past);
  fs::last_write_time(Root_ / "volume" / "ro.txt", Past);
  // Has to follow Write, which needs to open the file for writing. All three write bits go, not
  // just the owner's.
  fs::permissions(Root_ / "volume" / "ro.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  CommandRun Run = Shell("fs0:\ntouch old.txt\necho %lasterror%\ntouch ro.txt\necho %lasterror%\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // The next prompt follows directly, so a successful touch prints nothing.
  EXPECT_NE(Run.Output.find("touch old.txt\nFS0:> echo %lasterror%\n0x0\n"), std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("touch: Cannot open file - 'ro.txt'\nFS0:> echo %lasterror%\n0xE\n"),
            std::string::npos)
      << Run.Output;
  // A day's margin is enough to prove the change without knowing the exact time touch set.
  EXPECT_GT(fs::last_write_time(Root_ / "volume" / "old.txt"), Past + std::chrono::hours(24));
  // Exact equality: the refused touch must leave the time as it was.
  EXPECT_EQ(fs::last_write_time(Root_ / "volume" / "ro.txt"), Past);
}

TEST_F(KestShellLevel3, AliasesAndHelp) {
  // The alias has to be defined before it is used and listed. No volume is selected here, so the
  // prompt reads "Shell>" instead of "FS0:>".
  CommandRun Run = Shell(
      "alias -v say echo\nsay hello\nalias say\nalias -d cat\nhelp ver -usage\nhelp nosuch\n"
      "echo %lasterror%\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("Shell> say hello\nhello\n"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("Shell> alias say\n*        say:echo\n"), std::string::npos)
      << Run.Output;
  // cat, which the type test uses without defining it, can't be deleted.
  EXPECT_NE(Run.Output.find("Shell> alias -d cat\nalias: Access denied.\n"), std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find(
                "Shell> help ver -usage\nDisplays the version of the UEFI Shell and of the UEFI "
                "firmware.\n\nVER [-s|-terse] [-_pa]\n"),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find(
                "No help could be found for command 'nosuch'.\nShell> echo %lasterror%\n0xE\n"),
            std::string::npos)
      << Run.Output;
}

}  // namespace
