// The level-2 library registered on the test shell.
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Guid/FileInfo.h"
#include "shell/UefiShellLevel2CommandsLib/UefiShellLevel2CommandsLib.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

namespace {

// Registers the level-2 commands on the harness shell for the life of each test and prepares host
// files and volumes for them. Files and directories are made directly on the host and stamped with
// fixed times, while attribute bits go through the shell's own file calls. Directories behind
// added volumes are kept in Added_ until the destructor, which unregisters the library before
// removing them.
void SetTime(const std::filesystem::path &Path, int64_t Seconds) {
  struct timespec Times[2] = {{static_cast<time_t>(Seconds), 0}, {static_cast<time_t>(Seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0) << Path;
}

}  // namespace

Level2Test::Level2Test() {
  EXPECT_EQ(ShellLevel2CommandsLibConstructor(Harness.Image(), gST), EFI_SUCCESS);
}

Level2Test::~Level2Test() {
  ShellLevel2CommandsLibDestructor(Harness.Image(), gST);
  for (const auto &Directory : Added_) {
    // With an error code, a failed removal is ignored instead of thrown out of the destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(Directory, Ignored);
  }
}

std::filesystem::path Level2Test::AddVolume() {
  // mkdtemp replaces the X's in place, so the pattern must be a writable string that then holds
  // the real path.
  std::string Pattern = (std::filesystem::temp_directory_path() / "kest-volume-XXXXXX").string();
  EXPECT_NE(mkdtemp(Pattern.data()), nullptr);
  Added_.push_back(Pattern);
  std::string Error;
  EXPECT_NE(Harness.Storage().AddVolume(Added_.back(), &Error), nullptr) << Error;
  EXPECT_EQ(Harness.Remap(), EFI_SUCCESS);
  return Added_.back();
}

void Level2Test::MakeFile(const std::string &Name, const std::string &Bytes, int64_t Seconds) {
  WriteHostFile(Harness.HostPath(Name), Bytes);
  // Stamped after the write, which would itself move the modification time.
  SetTime(Harness.HostPath(Name), Seconds);
}

void Level2Test::MakeDirectory(const std::string &Name, int64_t Seconds) {
  std::filesystem::create_directories(Harness.HostPath(Name));
  SetTime(Harness.HostPath(Name), Seconds);
}

void Level2Test::SetAttributes(const std::u16string &Name, UINT64 Attributes) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(Harness.Shell()->OpenFileByName(Name.c_str(), &Handle,
                                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE),
            EFI_SUCCESS);
  EFI_FILE_INFO *Info = Harness.Shell()->GetFileInfo(Handle);
  ASSERT_NE(Info, nullptr);
  // Replaces the old bits except the directory bit: a directory given hidden (0x02) ends as 0x12.
  Info->Attribute = (Info->Attribute & EFI_FILE_DIRECTORY) | Attributes;
  EXPECT_EQ(Harness.Shell()->SetFileInfo(Handle, Info), EFI_SUCCESS);
  (VOID) gBS->FreePool(Info);
  EXPECT_EQ(Harness.Shell()->CloseFile(Handle), EFI_SUCCESS);
}

}  // namespace kest::shell::test
