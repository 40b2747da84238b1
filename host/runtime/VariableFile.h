// The file that keeps non-volatile variables. Every save writes a new file beside the old one,
// syncs it and renames it over the old one, so a crash at any moment leaves either the old or
// the new contents, never a mix; a checksum refuses a file damaged from outside. One process
// at a time uses a file: a lock on it refuses the second, whose saves would undo the first's.
#pragma once

#include <cstring>
#include <filesystem>
#include <functional>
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

// What names one variable, as a key of a hashed table: look-ups and the duplicate check stay
// constant in the number of variables.
struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid;

  bool operator==(const VariableKey &Other) const {
    return Name == Other.Name && std::memcmp(&Guid, &Other.Guid, sizeof(EFI_GUID)) == 0;
  }
};

struct VariableKeyHash {
  size_t operator()(const VariableKey &Key) const {
    UINT64 Words[2];
    std::memcpy(Words, &Key.Guid, sizeof(Words));
    return std::hash<std::u16string>()(Key.Name) ^ (Words[0] * 0x9E3779B97F4A7C15ULL) ^ Words[1];
  }
};

// Encoding of the non-volatile ones among Variables (the others are left out): "KESTVAR1", a
// 32-bit count, the records (attributes, GUID, name bytes, data bytes,
// the UCS-2 name with its NUL, the data), then the CRC-32 of everything before it.
std::vector<UINT8> EncodeVariables(const std::vector<Variable> &Variables);
// A file with two records of one variable (name and GUID) is refused.
bool DecodeVariables(const std::vector<UINT8> &Bytes, std::vector<Variable> *Variables,
                     std::string *Error);

// The store file of one process: opened through symbolic links (saves go to their target),
// locked so that a second kest on the same store is refused, and saved crash-safely (written
// beside the old file, synced, renamed over it) with the old file's mode and owner.
class VariableFile {
 public:
  VariableFile() = default;
  ~VariableFile();
  VariableFile(const VariableFile &) = delete;
  VariableFile &operator=(const VariableFile &) = delete;

  // Creates a missing store (an empty file is an empty store), takes the lock and reads the
  // variables. FALSE with "PATH: REASON" for a store that cannot be used: unreadable, not
  // writable, damaged, or in use by another process.
  bool Open(const std::filesystem::path &File, std::vector<Variable> *Variables,
            std::string *Error);
  // Replaces the contents; on failure the old contents stay and Error says why.
  bool Save(const std::vector<Variable> &Variables, std::string *Error);

  // Where saves go: the file itself, or the end of its chain of symbolic links.
  const std::filesystem::path &Target() const { return Target_; }

 private:
  std::filesystem::path Target_;
  int Fd_ = -1;  // the current file, open for its lock
};

}  // namespace kest::runtime
