// Builds SMBIOS structure tables and their entry points byte for byte: the default set of the
// host platform, and any table a test wants (malformed ones included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::devices {

// One structure: its formatted part (Type, Length, Handle first) and its strings.
struct SmbiosStructure {
  uint8_t Type = 0;
  uint16_t Handle = 0;
  std::vector<uint8_t> Formatted;  // the bytes after the 4-byte header
  std::vector<std::string> Strings;

  SmbiosStructure &Byte(uint8_t Value);
  SmbiosStructure &Word(uint16_t Value);
  SmbiosStructure &Dword(uint32_t Value);
  SmbiosStructure &Qword(uint64_t Value);
  // Adds the string and puts its number in a byte of the formatted part (0 for "").
  SmbiosStructure &String(const std::string &Text);
  // The structure as it lies in a table: header, formatted part, strings, closing NULs.
  std::vector<uint8_t> Bytes() const;
};

std::vector<uint8_t> SmbiosTableBytes(const std::vector<SmbiosStructure> &Structures);

// A 2.x ("_SM_", 31 bytes) or 3.0 ("_SM3_", 24 bytes) entry point for a table of that size at
// that address, with correct checksums.
std::vector<uint8_t> SmbiosEntryPoint2(uint8_t Major, uint8_t Minor, uint32_t TableAddress,
                                       uint16_t TableLength, uint16_t Structures,
                                       uint16_t MaxStructure);
std::vector<uint8_t> SmbiosEntryPoint3(uint8_t Major, uint8_t Minor, uint64_t TableAddress,
                                       uint32_t MaxSize);
// Makes the bytes from Start for Length sum to 0 in their checksum byte at Offset.
void SmbiosFixChecksum(std::vector<uint8_t> *Bytes, size_t Start, size_t Length, size_t Offset);

// The host platform's own small machine description.
std::vector<SmbiosStructure> SmbiosDefaultStructures();

}  // namespace kest::devices
