// A small stand-in for the shell protocols, for the shell library's tests: environment,
// current directories and maps from tables, and files in memory whose handles are real file
// protocol instances, so that any file object can serve as standard output.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"
#include "host/console/Consoles.h"
#include "host/dxe/Platform.h"
#include "host/text/TextServices.h"

namespace kest::test {

class FakeShell {
 public:
  // Installs both protocols on Image.
  FakeShell(dxe::Platform &Host, EFI_HANDLE Image);
  ~FakeShell();
  FakeShell(const FakeShell &) = delete;
  FakeShell &operator=(const FakeShell &) = delete;

  static FakeShell &Current();

  struct Node {
    bool Directory = false;
    std::u16string Name;  // as it was first given
    std::vector<UINT8> Data;
    UINT64 Attribute = 0;
  };
  // Files by their full name, compared without regard to case; a root ("FS0:\") also makes
  // its map known.
  void AddDirectory(const std::u16string &Path);
  void AddFile(const std::u16string &Path, const std::vector<UINT8> &Data);
  Node *Find(const std::u16string &Path);
  bool Exists(const std::u16string &Path) { return Find(Path) != nullptr; }

  // Words of the running command.
  void SetArguments(const std::vector<std::u16string> &Words);
  // A handle on the console: writes go to the system table's ConOut.
  SHELL_FILE_HANDLE ConsoleHandle();
  // A new handle on the named file (made when missing), for tests to use as standard output.
  SHELL_FILE_HANDLE OpenForTest(const std::u16string &Path);

  EFI_SHELL_PROTOCOL Protocol{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};

  std::map<std::u16string, std::u16string> Environment;
  // Map name with its colon, upper case → current directory.
  std::map<std::u16string, std::u16string> CurrentDirectories;
  std::set<std::u16string> MapNames;
  std::map<std::u16string, std::u16string> HelpTexts;
  // Every name the open and create members were asked for, in order.
  std::vector<std::u16string> OpenRequests;
  unsigned PageBreaksEnabled = 0;

  struct File;

 private:
  static std::u16string Key(const std::u16string &Path);
  [[nodiscard]] EFI_STATUS Open(const std::u16string &Name, UINT64 OpenMode, bool Directory,
                                SHELL_FILE_HANDLE *Handle);
  File *NewHandle(const std::u16string &Path, bool Console);

  std::map<std::u16string, Node> Files_;
  std::vector<std::unique_ptr<File>> Handles_;
  std::vector<std::u16string> Words_;
  std::vector<CHAR16 *> Argv_;
  File *Console_ = nullptr;

  friend struct FakeShellThunks;
};

// Each test runs on a new platform with the scripted console, the text services, an image
// handle carrying the fake shell, and the shell library bound to it.
class ShellLibTest : public ::testing::Test {
 protected:
  ShellLibTest();
  ~ShellLibTest() override;

  // The screen row without trailing blanks.
  std::u16string ScreenRow(UINTN Row) const;
  static std::u16string Text(const CHAR16 *String) {
    return String == nullptr ? u"(null)" : String;
  }

  dxe::Platform Host;
  console::ScriptedConsole Console{Host};
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_HANDLE Image = nullptr;
  std::unique_ptr<FakeShell> Shell;
};

}  // namespace kest::test
