// The file that keeps non-volatile variables. Every save writes a new file beside the old one,
// syncs it and renames it over the old one, so a crash at any moment leaves either the old or
// the new contents, never a mix; a checksum refuses a file damaged from outside.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Uefi/BaseType.h"

namespace kest::runtime {

struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

// Encoding of the non-volatile ones among Variables (the others are left out): "KESTVAR1", a
// 32-bit count, the records (attributes, GUID, name bytes, data bytes,
// the UCS-2 name with its NUL, the data), then the CRC-32 of everything before it.
std::vector<UINT8> EncodeVariables(const std::vector<Variable> &Variables);
bool DecodeVariables(const std::vector<UINT8> &Bytes, std::vector<Variable> *Variables, std::string *Error);

// A missing file is an empty store.
bool ReadVariableFile(const std::filesystem::path &File, std::vector<Variable> *Variables, std::string *Error);
bool WriteVariableFile(const std::filesystem::path &File, const std::vector<Variable> &Variables,
                       std::string *Error);

}  // namespace kest::runtime
