// A shell on the host platform for tests: the shell protocol published over boot services and
// variables, with the text services and a host directory as FS0:, and the shell core's state
// set up as the shell's start-up sets it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Protocol/Shell.h"
#include "Protocol/ShellParameters.h"
#include "host/dxe/Platform.h"
#include "host/hii/HiiServices.h"
#include "host/storage/PlatformStorage.h"
#include "tests/support/Text.h"

namespace kest::shell::test {

class ShellHarness {
 public:
  // FS0: is the harness's own directory; Volumes adds more, one drive each.
  explicit ShellHarness(size_t Volumes = 1);
  ~ShellHarness();
  ShellHarness(const ShellHarness &) = delete;
  ShellHarness &operator=(const ShellHarness &) = delete;

  EFI_SHELL_PROTOCOL *Shell() { return Shell_; }
  dxe::Platform &Host() { return Host_; }
  storage::PlatformStorage &Storage() { return Storage_; }
  EFI_HANDLE Image() const { return Image_; }
  // The host directory behind FSn:.
  const std::filesystem::path &Directory(size_t Index = 0) const { return Directories_.at(Index); }
  std::filesystem::path HostPath(const std::string &Relative, size_t Index = 0) const {
    return Directory(Index) / Relative;
  }

  // The shell's map rebuild, as start-up runs it; the current map is FS0: at its root after.
  [[nodiscard]] EFI_STATUS Remap();
  // Frees what the getters handed out, as the end of a command line does.
  void EndCommandLine();

  // A UEFI variable under the shell's GUID, or nothing.
  bool ReadVariable(const std::u16string &Name, const EFI_GUID &Guid, std::u16string *Value,
                    UINT32 *Attributes = nullptr);
  [[nodiscard]] EFI_STATUS WriteVariable(const std::u16string &Name, const EFI_GUID &Guid,
                                         UINT32 Attributes, const std::u16string &Value,
                                         bool WithNul = false);

 private:
  dxe::Platform Host_;
  std::vector<std::filesystem::path> Directories_;
  storage::PlatformStorage Storage_;
  hii::HiiServices *Hii_ = nullptr;
  EFI_HANDLE Image_ = nullptr;
  EFI_SHELL_PROTOCOL *Shell_ = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters_ = {};
};

// Text helpers.
inline std::u16string Text(const CHAR16 *String) { return String == nullptr ? u"(null)" : String; }
using kest::test::Narrow;
using kest::test::Wide;
void WriteHostFile(const std::filesystem::path &Path, const std::string &Text);
std::string ReadHostFile(const std::filesystem::path &Path);

}  // namespace kest::shell::test
