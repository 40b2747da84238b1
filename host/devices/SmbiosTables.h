// The SMBIOS tables of a platform run: those of a file in `dmidecode --dump-bin` form (the entry
// point at offset 0, the structure table at the offset it names), or the platform's own small
// set. They are copied below 4 GiB and published as configuration tables, and the first
// table's records through the SMBIOS protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/devices/SmbiosProtocol.h"
#include "host/dxe/Platform.h"

namespace kest::devices {

class SmbiosTables {
 public:
  explicit SmbiosTables(dxe::Platform &Platform) : Platform_(Platform), Protocol_(Platform) {}

  // Takes the entry point and table of the file; FALSE with the reason.
  bool Load(const std::string &Path, std::string *Error);
  // Takes an entry point ("_SM_" or "_SM3_") and the bytes its table address counts from.
  bool Take(const std::vector<uint8_t> &Dump, std::string *Error);
  // Without a file: the platform's own structures behind a 2.x and a 3.0 entry point.
  void TakeDefault();

  // Copies what was taken below 4 GiB, installs each entry point under its GUID and the
  // protocol over the first one's table.
  [[nodiscard]] EFI_STATUS Install();

 private:
  struct Entry {
    std::vector<uint8_t> Point;
    std::vector<uint8_t> Table;
  };
  dxe::Platform &Platform_;
  SmbiosProtocol Protocol_;
  bool Served_ = false;
  std::vector<Entry> Entries_;
};

}  // namespace kest::devices
