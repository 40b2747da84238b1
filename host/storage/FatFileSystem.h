// The simple file system and file protocols over a mounted FAT volume: revision-1 handles with
// FAT's open modes and attributes, case-insensitive names, and the FAT put down on close.
#pragma once

#include <memory>
#include <unordered_set>

#include "Protocol/SimpleFileSystem.h"
#include "host/storage/FatVolume.h"

namespace kest::storage {

class FatFile;

class FatFileSystem {
 public:
  explicit FatFileSystem(std::unique_ptr<FatVolume> Volume);
  // Closes every file handle still open on the volume, the FAT put down first.
  ~FatFileSystem();
  FatFileSystem(const FatFileSystem &) = delete;
  FatFileSystem &operator=(const FatFileSystem &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem() { return &Instance_.Protocol; }
  FatVolume &Volume() { return *Volume_; }
  size_t OpenFileCount() const { return Files_.size(); }

 private:
  friend class FatFile;
  struct Instance {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    UINT32 Signature;
    FatFileSystem *Owner;
  };

  [[nodiscard]] static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                    EFI_FILE_PROTOCOL **Root);
  FatFile *NewFile(std::shared_ptr<FatNode> Node, bool Writable);
  void Forget(FatFile *File);

  Instance Instance_;
  std::unique_ptr<FatVolume> Volume_;
  std::unordered_set<FatFile *> Files_;
};

}  // namespace kest::storage
