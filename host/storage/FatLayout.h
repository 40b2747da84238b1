// Where a FAT volume keeps its tables, root directory and clusters, from its boot sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kest::storage {

enum class FatType { Fat12, Fat16, Fat32 };

struct FatLayout {
  FatType Type;
  uint32_t SectorSize;
  uint32_t ClusterSize;  // bytes
  uint64_t FatOffset;    // bytes from the volume's start, first copy
  uint32_t FatBytes;     // one copy
  uint32_t FatCount;
  uint64_t RootOffset;    // the fixed root directory of FAT12/16
  uint32_t RootEntries;   // 0 on FAT32
  uint32_t RootCluster;   // FAT32 only
  uint64_t DataOffset;    // cluster 2
  uint32_t ClusterCount;  // clusters 2 .. ClusterCount + 1
  uint64_t VolumeBytes;   // what the boot sector claims
  uint32_t InfoSector;    // FAT32's free-count sector, 0 when none
  uint8_t Media;
};

// The layout in Sector (the volume's first Size bytes) when every field agrees with the others
// and the volume fits in VolumeBytes; nothing with the first field that does not.
std::optional<FatLayout> ParseBootSector(const uint8_t *Sector, size_t Size, uint64_t VolumeBytes,
                                         std::string *Error);

}  // namespace kest::storage
