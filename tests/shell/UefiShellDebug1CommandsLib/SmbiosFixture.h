// smbiosview over tables the test builds: as kest installs a dump file (2.x or 3.0), or as a
// 3.0 table in a heap block of exactly its size, so that the sanitizer sees any read past it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/devices/SmbiosBuilder.h"
#include "host/devices/SmbiosTables.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"

namespace kest::shell::test {

// A file in `dmidecode --dump-bin` form: the entry point at 0, the table at 0x20.
std::vector<uint8_t> SmbiosDump2(const std::vector<uint8_t> &Table, uint16_t Structures,
                                 uint8_t Major = 3, uint8_t Minor = 2);
std::vector<uint8_t> SmbiosDump3(const std::vector<uint8_t> &Table, uint8_t Major = 3,
                                 uint8_t Minor = 2);

class SmbiosTest : public Debug1Test {
 protected:
  SmbiosTest() : Tables(Harness.Host()) {}

  // Installs the dump as `kest --smbios` does.
  void InstallDump(const std::vector<uint8_t> &Dump);
  // Installs only a 3.0 entry point, over an exact-size copy of Table.
  void InstallExact3(const std::vector<uint8_t> &Table, uint8_t Major = 3, uint8_t Minor = 2);

  // smbiosview's output with "\r\n" as "\n".
  std::string View(const std::u16string &Line, SHELL_STATUS *Status = nullptr);

  devices::SmbiosTables Tables;
  std::vector<uint8_t> EntryPoint_;
  std::unique_ptr<uint8_t[]> Exact_;
};

}  // namespace kest::shell::test
