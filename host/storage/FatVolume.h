// A FAT12/16/32 volume over a disk I/O protocol: its FAT held in memory and written back on
// flush, cluster chains walked with a bound, directories of short and long-name entries, and
// the nodes that every open handle on an entry shares.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/DiskIo.h"
#include "host/storage/FatLayout.h"
#include "host/storage/FatNames.h"

namespace kest::storage {

constexpr uint8_t kFatReadOnly = 0x01;
constexpr uint8_t kFatHidden = 0x02;
constexpr uint8_t kFatSystem = 0x04;
constexpr uint8_t kFatVolumeId = 0x08;
constexpr uint8_t kFatDirectory = 0x10;
constexpr uint8_t kFatArchive = 0x20;

// One entry of a directory, shared by every handle open on it.
struct FatNode {
  std::shared_ptr<FatNode> Parent;  // nullptr for the root
  uint32_t Slot = 0;                // the short entry's index in the parent directory
  uint32_t Slots = 0;               // its long-name entries and itself
  std::u16string Name;
  std::array<uint8_t, 32> Entry = {};  // the short entry
  bool Deleted = false;

  bool IsDirectory() const { return Parent == nullptr || (Entry[11] & kFatDirectory) != 0; }
  uint8_t Attributes() const { return Entry[11]; }
  uint32_t First() const;
  uint32_t Size() const;
  void SetFirst(uint32_t Cluster);
  void SetSize(uint32_t Size);
};

class FatVolume {
 public:
  // The volume on Disk when its boot sector is sound; nothing with the reason otherwise.
  static std::unique_ptr<FatVolume> Mount(EFI_DISK_IO_PROTOCOL *Disk, UINT32 MediaId,
                                          uint64_t DeviceBytes, bool ReadOnly, std::string *Error);
  FatVolume(const FatVolume &) = delete;
  FatVolume &operator=(const FatVolume &) = delete;

  const FatLayout &Layout() const { return Layout_; }
  bool ReadOnly() const { return ReadOnly_; }
  std::shared_ptr<FatNode> Root() const { return Root_; }
  std::u16string Label();
  [[nodiscard]] EFI_STATUS SetLabel(std::u16string_view Label);
  uint64_t FreeBytes() const;

  // Every entry of Dir but "." and "..", in directory order.
  [[nodiscard]] EFI_STATUS List(const std::shared_ptr<FatNode> &Dir,
                                std::vector<std::shared_ptr<FatNode>> *Entries);
  // The entry of Dir named Name, compared without case against long and short names.
  [[nodiscard]] EFI_STATUS Find(const std::shared_ptr<FatNode> &Dir, std::u16string_view Name,
                                std::shared_ptr<FatNode> *Found);
  [[nodiscard]] EFI_STATUS Create(const std::shared_ptr<FatNode> &Dir, std::u16string_view Name,
                                  uint8_t Attributes, std::shared_ptr<FatNode> *Created);
  // Removes the entry and frees its clusters; a directory must be empty.
  [[nodiscard]] EFI_STATUS Remove(const std::shared_ptr<FatNode> &Node);
  // Gives the entry a new name in the same directory.
  [[nodiscard]] EFI_STATUS Rename(const std::shared_ptr<FatNode> &Node, std::u16string_view Name);
  [[nodiscard]] EFI_STATUS Read(const FatNode &Node, uint64_t Position, size_t *Size,
                                uint8_t *Buffer);
  [[nodiscard]] EFI_STATUS Write(const std::shared_ptr<FatNode> &Node, uint64_t Position,
                                 size_t *Size, const uint8_t *Buffer);
  // Frees the clusters past Size, or gives the file zeroed clusters up to it.
  [[nodiscard]] EFI_STATUS Resize(const std::shared_ptr<FatNode> &Node, uint64_t Size);
  // Writes the node's short entry as it is now.
  [[nodiscard]] EFI_STATUS Store(const FatNode &Node);
  // Puts the FAT copies and FAT32's free count down and flushes the disk.
  [[nodiscard]] EFI_STATUS Flush();

 private:
  FatVolume(EFI_DISK_IO_PROTOCOL *Disk, UINT32 MediaId, const FatLayout &Layout, bool ReadOnly)
      : Disk_(Disk), MediaId_(MediaId), Layout_(Layout), ReadOnly_(ReadOnly) {}

  [[nodiscard]] EFI_STATUS ReadBytes(uint64_t Offset, size_t Size, void *Buffer);
  [[nodiscard]] EFI_STATUS WriteBytes(uint64_t Offset, size_t Size, const void *Buffer);
  uint64_t ClusterOffset(uint32_t Cluster) const;
  uint32_t Next(uint32_t Cluster) const;
  void SetNext(uint32_t Cluster, uint32_t Value);
  bool EndOfChain(uint32_t Value) const;
  uint32_t EndMark() const;
  // The clusters of the chain from First; EFI_VOLUME_CORRUPTED on a link outside the volume or
  // a chain longer than the volume (a cycle).
  [[nodiscard]] EFI_STATUS Chain(uint32_t First, std::vector<uint32_t> *Clusters) const;
  [[nodiscard]] EFI_STATUS Allocate(uint32_t Count, uint32_t After, std::vector<uint32_t> *Added);
  void FreeChain(uint32_t First);
  [[nodiscard]] EFI_STATUS ZeroCluster(uint32_t Cluster);

  // A directory's entries as bytes, and where its slot Index lies on the volume.
  [[nodiscard]] EFI_STATUS DirectoryBytes(const FatNode &Dir, std::vector<uint8_t> *Bytes);
  [[nodiscard]] EFI_STATUS SlotOffset(const FatNode &Dir, uint32_t Index, uint64_t *Offset);
  [[nodiscard]] EFI_STATUS WriteSlots(const FatNode &Dir, uint32_t First,
                                      const std::vector<uint8_t> &Slots);
  // Room for Count slots in a row, the directory grown by a cluster when it has none.
  [[nodiscard]] EFI_STATUS FreeSlots(const std::shared_ptr<FatNode> &Dir, uint32_t Count,
                                     uint32_t *First);
  // The long-name entries and the short entry that name Name, with Entry's other fields.
  [[nodiscard]] EFI_STATUS NameSlots(const std::shared_ptr<FatNode> &Dir, std::u16string_view Name,
                                     std::array<uint8_t, 32> Entry, std::vector<uint8_t> *Slots);
  std::shared_ptr<FatNode> NodeFor(const std::shared_ptr<FatNode> &Dir, uint32_t Slot);
  uint32_t DirectoryKey(const FatNode &Dir) const;

  EFI_DISK_IO_PROTOCOL *Disk_;
  UINT32 MediaId_;
  FatLayout Layout_;
  bool ReadOnly_;
  std::vector<uint8_t> Fat_;
  std::set<uint32_t> DirtyFatSectors_;
  uint32_t FreeCount_ = 0;
  uint32_t NextFree_ = 2;
  std::shared_ptr<FatNode> Root_;
  std::map<std::pair<uint32_t, uint32_t>, std::weak_ptr<FatNode>> Nodes_;
};

}  // namespace kest::storage
