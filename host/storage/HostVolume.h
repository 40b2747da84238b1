// A simple file system over a host directory (UEFI 2.10, 13.4 and 13.5): revision-1 file
// handles with FAT's open modes, attributes, case-insensitive names, "." and ".." entries, and
// every host access confined to the directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Protocol/SimpleFileSystem.h"
#include "host/storage/VolumeFaults.h"

namespace kest::storage {

class HostFile;
struct HostNode;

class HostVolume {
 public:
  // The volume over Directory; nothing with a message when it cannot be opened.
  static std::unique_ptr<HostVolume> Open(const std::filesystem::path &Directory, bool ReadOnly,
                                          std::string *Error);
  // Closes every file handle still open on the volume.
  ~HostVolume();
  HostVolume(const HostVolume &) = delete;
  HostVolume &operator=(const HostVolume &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem() { return &Instance_.Protocol; }
  bool ReadOnly() const { return ReadOnly_; }
  // The size of the host file system that holds the directory.
  uint64_t SizeInBytes() const;
  size_t OpenFileCount() const { return Files_.size(); }
  // The failures a test injects.
  VolumeFaults &Faults() { return Faults_; }

 private:
  friend class HostFile;
  struct Instance {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    UINT32 Signature;
    HostVolume *Owner;
  };

  HostVolume(int RootFd, bool ReadOnly);
  [[nodiscard]] static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                    EFI_FILE_PROTOCOL **Root);

  // The one node of an inode, shared by every handle on it, so that a delete or rename through
  // one handle is seen by the others; Status is what Fd's stat gave.
  std::shared_ptr<HostNode> NodeFor(const std::shared_ptr<HostNode> &Parent,
                                    const std::string &Name, int Fd, const struct stat &Status);
  // The node of a directory that is open already, found by what the name's stat gives; nullptr
  // when none is.
  std::shared_ptr<HostNode> OpenDirectory(const std::shared_ptr<HostNode> &Parent,
                                          const std::string &Name, const struct stat &Status);
  // The live node of the directory Status describes; nullptr when none is open.
  std::shared_ptr<HostNode> KnownDirectory(const struct stat &Status) const;
  HostFile *NewFile(std::shared_ptr<HostNode> Node, int Fd, bool Writable);
  void Forget(HostFile *File);

  Instance Instance_;
  bool ReadOnly_;
  std::shared_ptr<HostNode> Root_;
  // Hashed: a listing opens and closes a handle on every entry of a large tree.
  struct InodeHash {
    size_t operator()(const std::pair<dev_t, ino_t> &Key) const {
      return std::hash<ino_t>()(Key.second) ^ (std::hash<dev_t>()(Key.first) << 1);
    }
  };
  std::unordered_map<std::pair<dev_t, ino_t>, std::weak_ptr<HostNode>, InodeHash> Nodes_;
  std::unordered_set<HostFile *> Files_;
  VolumeFaults Faults_;
};

}  // namespace kest::storage
