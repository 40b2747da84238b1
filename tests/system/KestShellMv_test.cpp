// mv and its aliases through `kest shell` on two host volumes, as a user types them: a rename,
// a move into a directory with the overwrite question answered, and moves of a file and a tree
// to the other volume, with both volumes checked on the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/system/CommandRun.h"

namespace {

namespace fs = std::filesystem;
using kest::test::RunCommand;

// Fills two host directories, hands them to one kest process as volumes, and compares the screen
// and the files left behind. First is passed first and is addressed as fs0:, Second as fs1:, so
// the order of the --volume options matters. Make runs before Shell and Read after it, when kest
// has ended and the host files are final.
class KestShellMv : public testing::Test {
 protected:
  KestShellMv() {
    fs::create_directories(First);
    fs::create_directories(Second);
  }
  ~KestShellMv() override { fs::remove_all(Directory); }

  static void Make(const fs::path &Path, const std::string &Bytes) {
    // Lets a test name a nested file without creating its directories first.
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
  }
  // A missing file reads as an empty string, so comparing with non-empty text also proves that the
  // file exists.
  static std::string Read(const fs::path &Path) {
    std::ifstream Stream(Path, std::ios::binary);
    std::ostringstream Text;
    Text << Stream.rdbuf();
    return Text.str();
  }

  // The screen for the keys typed.
  std::string Shell(const std::string &Keys) {
    // Kept outside both volumes, or First could not end up empty after its files are moved.
    std::ofstream(Directory / "keys") << Keys;
    auto Run =
        RunCommand(std::string(KEST_PROGRAM) + " shell --volume " + First.string() + " --volume " +
                   Second.string() + " -- -nostartup < " + (Directory / "keys").string() + " 2>&1");
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
    EXPECT_EQ(Run.Output.find("Sanitizer"), std::string::npos) << Run.Output;
    return Run.Output;
  }

  fs::path Directory = fs::temp_directory_path() / ("kest-mv-system-" + std::to_string(getpid()));
  // First and Second are built from Directory, so they must stay declared after it.
  fs::path First = Directory / "first";
  fs::path Second = Directory / "second";
};

TEST_F(KestShellMv, RenamesAndMovesOnOneVolume) {
  Make(First / "draft.txt", "draft");
  Make(First / "notes.txt", "new notes");
  Make(First / "archive" / "notes.txt", "old notes");
  // The lines depend on each other: ren makes the final.txt that the last mv moves. The y answers
  // the question raised because archive already holds a notes.txt.
  std::string Screen = Shell(
      "fs0:\n"
      "ren draft.txt final.txt\n"
      "move notes.txt archive\n"
      "y\n"
      "mv final.txt \\archive\n"
      "echo %lasterror%\n");
  EXPECT_NE(Screen.find("Moving FS0:\\draft.txt -> FS0:\\final.txt\n- [ok]\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("Overwrite? Yes, No, All, Cancel y\n- [ok]\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("Moving FS0:\\final.txt -> FS0:\\archive\\final.txt\n- [ok]\n"),
            std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("\n0x0\n"), std::string::npos) << Screen;
  // The new text shows that the answer led to a real overwrite.
  EXPECT_EQ(Read(First / "archive" / "notes.txt"), "new notes");
  EXPECT_EQ(Read(First / "archive" / "final.txt"), "draft");
  EXPECT_FALSE(fs::exists(First / "notes.txt"));
  EXPECT_FALSE(fs::exists(First / "draft.txt"));
}

TEST_F(KestShellMv, MovesFilesAndTreesToTheOtherVolume) {
  Make(First / "report.txt", "report");
  Make(First / "logs" / "a.log", "a");
  Make(First / "logs" / "old" / "b.log", "b");
  Make(Second / "keep.txt", "kept");
  // archive doesn't exist on the second volume, so logs becomes archive itself: a.log lands in
  // archive, not in archive\logs. In the rename test archive exists, and the file goes inside it.
  std::string Screen = Shell(
      "fs0:\n"
      "mv report.txt fs1:\\\n"
      "mv logs fs1:\\archive\n"
      "echo %lasterror%\n"
      "ls fs1:\\archive\\old\n");
  // The source is shown with the mapping's FS0:, the target with fs1: as it was typed.
  EXPECT_NE(Screen.find("Moving FS0:\\report.txt -> fs1:\\report.txt\n- [ok]\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("Moving FS0:\\logs -> fs1:\\archive\n- [ok]\n"), std::string::npos)
      << Screen;
  EXPECT_NE(Screen.find("\n0x0\n"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("b.log"), std::string::npos) << Screen;
  EXPECT_EQ(Read(Second / "report.txt"), "report");
  EXPECT_EQ(Read(Second / "archive" / "a.log"), "a");
  EXPECT_EQ(Read(Second / "archive" / "old" / "b.log"), "b");
  // A file already on the target volume must survive the moves.
  EXPECT_EQ(Read(Second / "keep.txt"), "kept");
  // Proves that the sources are gone, including the emptied logs and logs\old directories.
  EXPECT_TRUE(fs::is_empty(First)) << Screen;
}

}  // namespace
