// touch on files and trees of FS0:, with patterns, read-only files and names that match nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

class TouchTest : public Level3Test {
 protected:
  // Every file starts far in the past, so a touched one stands out.
  void Make(const std::string &Name, bool Directory = false) {
    fs::path Path = Harness.HostPath(Name);
    if (Directory) {
      fs::create_directories(Path);
    } else {
      WriteHostFile(Path, "x");
    }
    fs::last_write_time(Path, Past());
  }

  static fs::file_time_type Past() {
    return fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
  }

  bool Touched(const std::string &Name) {
    return fs::last_write_time(Harness.HostPath(Name)) > Past() + std::chrono::hours(24 * 365);
  }
};

TEST_F(TouchTest, FilesPatternsAndTrees) {
  Make("a.txt");
  Make("b.txt");
  Make("c.log");
  Make("tree", true);
  Make("tree/inner", true);
  Make("tree/inner/deep.txt");
  Make("tree/top.txt");

  EXPECT_EQ(Run(u"touch a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  EXPECT_TRUE(Touched("a.txt"));
  EXPECT_FALSE(Touched("b.txt"));

  EXPECT_EQ(Run(u"touch *.txt"), SHELL_SUCCESS);
  EXPECT_TRUE(Touched("b.txt"));
  EXPECT_FALSE(Touched("c.log"));

  // Without -r a directory alone; with it everything below.
  EXPECT_EQ(Run(u"touch tree"), SHELL_SUCCESS);
  EXPECT_TRUE(Touched("tree"));
  EXPECT_FALSE(Touched("tree/top.txt"));
  EXPECT_EQ(Run(u"touch -r tree"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  EXPECT_TRUE(Touched("tree/top.txt"));
  EXPECT_TRUE(Touched("tree/inner"));
  EXPECT_TRUE(Touched("tree/inner/deep.txt"));

  // The time written is the firmware's time.
  EFI_TIME Now = {};
  ASSERT_EQ(gRT->GetTime(&Now, nullptr), EFI_SUCCESS);
  EFI_FILE_INFO *Info = nullptr;
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(Harness.Shell()->OpenFileByName(u"fs0:\\a.txt", &Handle, EFI_FILE_MODE_READ),
            EFI_SUCCESS);
  Info = Harness.Shell()->GetFileInfo(Handle);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->ModificationTime.Year, Now.Year);
  EXPECT_EQ(Info->LastAccessTime.Year, Now.Year);
  (VOID) gBS->FreePool(Info);
  ASSERT_EQ(Harness.Shell()->CloseFile(Handle), EFI_SUCCESS);
}

TEST_F(TouchTest, NamesThatMatchNothingStopTheCommand) {
  Make("b.txt");
  EXPECT_EQ(Run(u"touch none.txt b.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"touch: Invalid argument - 'none.txt'\r\n");
  EXPECT_FALSE(Touched("b.txt"));

  EXPECT_EQ(Run(u"touch"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"touch: Too few arguments\r\n");
  EXPECT_EQ(Run(u"touch -x b.txt"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"touch: Unknown flag - '-x'\r\n");
}

// A read-only file is reported once and the command fails: its time did not change. This
// file system refuses to open it for writing at all; inside a tree the walk meets it itself.
TEST_F(TouchTest, AReadOnlyFileIsReportedAndFails) {
  Make("ro.txt");
  Make("rw.txt");
  Make("tree", true);
  Make("tree/ro.txt");
  for (const char *Name : {"ro.txt", "tree/ro.txt"}) {
    fs::permissions(Harness.HostPath(Name),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  EXPECT_EQ(Run(u"touch ro.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(TakeOutput(), u"touch: Cannot open file - 'ro.txt'\r\n");
  EXPECT_FALSE(Touched("ro.txt"));

  EXPECT_EQ(Run(u"touch *.txt"), SHELL_NOT_FOUND);
  (VOID) TakeOutput();
  EXPECT_TRUE(Touched("rw.txt"));

  EXPECT_EQ(Run(u"touch -r tree"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(TakeOutput(), u"touch: Cannot open file - '\\tree\\ro.txt'\r\n");
  EXPECT_FALSE(Touched("tree/ro.txt"));
}

TEST_F(TouchTest, ABreakStopsIt) {
  Make("a.txt");
  ASSERT_EQ(gBS->SignalEvent(Harness.Shell()->ExecutionBreak), EFI_SUCCESS);
  EXPECT_EQ(Run(u"touch a.txt"), SHELL_ABORTED);
  EXPECT_FALSE(Touched("a.txt"));
}

}  // namespace
}  // namespace kest::shell::test
