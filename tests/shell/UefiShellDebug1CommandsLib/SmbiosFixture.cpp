// Installing test tables for smbiosview.
#include "tests/shell/UefiShellDebug1CommandsLib/SmbiosFixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

namespace {

// The key of the SMBIOS 3.0 entry point in the UEFI configuration table. InstallExact3 installs
// under it directly, without going through Tables.
constexpr EFI_GUID kSmbios3Guid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

}  // namespace

std::vector<uint8_t> SmbiosDump2(const std::vector<uint8_t> &Table, uint16_t Structures,
                                 uint8_t Major, uint8_t Minor) {
  // The entry point gives 0x20 as the table's address, which in a dump is a file offset. The
  // length is cut to 16 bits, so Table must stay below 64 KiB; larger ones need the 3.0 form.
  std::vector<uint8_t> Dump = devices::SmbiosEntryPoint2(
      Major, Minor, 0x20, static_cast<uint16_t>(Table.size()), Structures, 0xFFFF);
  // Zeros fill the gap after the entry point, so that the table really starts at the offset given
  // above.
  Dump.resize(0x20, 0);
  Dump.insert(Dump.end(), Table.begin(), Table.end());
  return Dump;
}

std::vector<uint8_t> SmbiosDump3(const std::vector<uint8_t> &Table, uint8_t Major, uint8_t Minor) {
  std::vector<uint8_t> Dump =
      devices::SmbiosEntryPoint3(Major, Minor, 0x20, static_cast<uint32_t>(Table.size()));
  Dump.resize(0x20, 0);
  Dump.insert(Dump.end(), Table.begin(), Table.end());
  return Dump;
}

// The assertions return from this helper alone, so a test goes on after a failure here.
void SmbiosTest::InstallDump(const std::vector<uint8_t> &Dump) {
  std::string Error;
  ASSERT_TRUE(Tables.Take(Dump, &Error)) << Error;
  ASSERT_EQ(Tables.Install(), EFI_SUCCESS);
}

void SmbiosTest::InstallExact3(const std::vector<uint8_t> &Table, uint8_t Major, uint8_t Minor) {
  // The entry point holds the address of this block and the configuration table that of
  // EntryPoint_, so both are members and outlive the call. A second call replaces both.
  Exact_ = std::make_unique<uint8_t[]>(Table.size());
  if (!Table.empty()) {
    std::memcpy(Exact_.get(), Table.data(), Table.size());
  }
  EntryPoint_ = devices::SmbiosEntryPoint3(Major, Minor, reinterpret_cast<uintptr_t>(Exact_.get()),
                                           static_cast<uint32_t>(Table.size()));
  ASSERT_EQ(gBS->InstallConfigurationTable(&kSmbios3Guid, EntryPoint_.data()), EFI_SUCCESS);
}

// Every '\r' is dropped, wherever it stands.
std::string SmbiosTest::View(const std::u16string &Line, SHELL_STATUS *Status) {
  std::string Text = Narrow(Output(Line, Status));
  std::string Plain;
  for (char Character : Text) {
    if (Character != '\r') {
      Plain += Character;
    }
  }
  return Plain;
}

}  // namespace kest::shell::test
