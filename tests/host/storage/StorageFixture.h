// A temporary host directory for the storage tests, removed at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kest::storage::test {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "kest-storage-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    Path_ = Pattern;
  }
  ~TemporaryDirectory() {
    std::error_code Ignored;
    // Read-only entries keep the superuser from nothing, but others need their bits back.
    for (auto &Entry : std::filesystem::recursive_directory_iterator(Path_, Ignored)) {
      std::filesystem::permissions(Entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, Ignored);
    }
    std::filesystem::remove_all(Path_, Ignored);
  }
  const std::filesystem::path &Path() const { return Path_; }
  std::filesystem::path operator/(const std::string &Name) const { return Path_ / Name; }

 private:
  std::filesystem::path Path_;
};

inline void WriteHostFile(const std::filesystem::path &Path, const std::string &Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

inline std::string ReadHostFile(const std::filesystem::path &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  std::string Text(std::filesystem::file_size(Path), '\0');
  Stream.read(Text.data(), static_cast<std::streamsize>(Text.size()));
  return Text;
}

}  // namespace kest::storage::test
