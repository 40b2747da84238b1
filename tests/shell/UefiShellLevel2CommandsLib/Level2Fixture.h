// The level-2 library registered on the test shell beside the level-3 one (whose echo and type
// the tests use too), with commands run as the dispatcher runs them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/shell/UefiShellLevel3CommandsLib/Level3Fixture.h"

namespace kest::shell::test {

class Level2Test : public Level3Test {
 protected:
  Level2Test();
  ~Level2Test() override;

  // A host file of FS0: with its modification time set to Seconds after the epoch.
  void MakeFile(const std::string &Name, const std::string &Bytes, int64_t Seconds);
  void MakeDirectory(const std::string &Name, int64_t Seconds);
  // Sets the attribute bits through the volume, as attrib would.
  void SetAttributes(const std::u16string &Name, UINT64 Attributes);
  // One more volume over a new host directory (the next FSn: after the maps are rebuilt);
  // the directory goes with the fixture.
  std::filesystem::path AddVolume();

 private:
  std::vector<std::filesystem::path> Added_;
};

}  // namespace kest::shell::test
