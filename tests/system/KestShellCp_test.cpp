// cp through `kest shell` with two volumes as a user types it: a tree copied to the other volume
// (compared with diff -r), the overwrite question answered No and then Yes, no question inside a
// script, and a missing source reported in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::RunCommand;

class KestShellCp : public testing::Test {
 protected:
  KestShellCp() {
    fs::create_directories(First);
    fs::create_directories(Second);
  }
  ~KestShellCp() override { fs::remove_all(Directory); }

  void Put(const fs::path &Path, const std::string &Bytes) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
  }
  std::string Read(const fs::path &Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
  }

  fs::path Directory = fs::temp_directory_path() / ("kest-cp-system-" + std::to_string(getpid()));
  fs::path First = Directory / "one";
  fs::path Second = Directory / "two";
};

TEST_F(KestShellCp, CopiesBetweenTwoVolumes) {
  Put(First / "tree/one.txt", "one\n");
  Put(First / "tree/sub/deep.bin", std::string(300000, '\x5a'));
  fs::create_directories(First / "tree/empty");
  Put(First / "a.txt", "new a\n");
  Put(First / "b.txt", "new b\n");
  Put(Second / "a.txt", "old a\n");
  Put(Second / "b.txt", "old b\n");
  Put(First / "quiet.nsh", "cp b.txt fs1:\\b.txt\n");
  Put(Directory / "keys",
      "fs0:\n"
      "copy -r tree fs1:\\\n"
      "cp a.txt fs1:\\a.txt\n"
      "n\n"
      "echo kept %lasterror%\n"
      "cp a.txt fs1:\\a.txt\n"
      "y\n"
      "quiet.nsh\n"
      "cp none.txt fs1:\\\n");
  auto Run =
      RunCommand(std::string(KEST_PROGRAM) + " shell --volume " + First.string() + " --volume " +
                 Second.string() + " -- -nostartup < " + (Directory / "keys").string() + " 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
  const std::string &Screen = Run.Output;

  auto Diff = RunCommand("diff -r " + (First / "tree").string() + " " + (Second / "tree").string() +
                         " 2>&1");
  EXPECT_EQ(Diff.ExitCode, 0) << Diff.Output << Screen;
  EXPECT_NE(Screen.find("Copying FS0:\\tree\\sub\\deep.bin -> fs1:\\tree\\sub\\deep.bin\n"),
            std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("Overwrite? Yes, No, All, Cancel n\n- [ok]\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("kept 0x0\n"), std::string::npos) << Screen;
  EXPECT_EQ(Read(Second / "a.txt"), "new a\n") << Screen;
  // In a script nothing is asked and no progress is shown.
  EXPECT_EQ(Read(Second / "b.txt"), "new b\n") << Screen;
  EXPECT_EQ(Screen.find("Copying FS0:\\b.txt"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("\ncp: File not found - 'none.txt'\n"), std::string::npos) << Screen;
  // Nothing else arrived on the second volume: no temporary file stayed behind.
  size_t Entries = 0;
  for (const auto &Entry : fs::recursive_directory_iterator(Second)) {
    (void)Entry;
    Entries++;
  }
  EXPECT_EQ(Entries, 7u) << Screen;  // a.txt b.txt tree/ one.txt sub/ deep.bin empty/
}

}  // namespace
