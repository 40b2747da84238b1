// Every boot-sector field is outside input: each is checked before another is computed from it.
#include "host/storage/FatLayout.h"

#include <cstring>

namespace kest::storage {

namespace {

// Turns a volume's boot sector into byte offsets and counts, or refuses it with a reason.
// ParseBootSector reads the fields through the little-endian helpers and returns at the first one
// that fails, so later arithmetic can lean on the earlier checks. Sector counts give the cluster
// count, the cluster count picks the FAT type, and the type decides which remaining fields must
// hold. The offsets are filled in last, once the FAT is known to be large enough for the clusters.
uint32_t Get16(const uint8_t *Bytes, size_t Offset) {
  return static_cast<uint32_t>(Bytes[Offset]) | static_cast<uint32_t>(Bytes[Offset + 1]) << 8;
}

uint32_t Get32(const uint8_t *Bytes, size_t Offset) {
  return Get16(Bytes, Offset) | Get16(Bytes, Offset + 2) << 16;
}

// Clearing the lowest set bit leaves zero just for a power of two: 8 & 7 is 0, while 12 & 11 is 8.
// Zero is refused too, as both values tested here become divisors.
bool PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// The counts that decide the type: fewer than 4085 clusters is FAT12, fewer than 65525 FAT16.
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
// Cluster numbers run to the count plus one, so the highest is 0x0FFFFFF6, still below the
// end-of-chain values that start at 0x0FFFFFF8.
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;

std::optional<FatLayout> Refuse(std::string *Error, const char *Reason) {
  *Error = Reason;
  return std::nullopt;
}

}  // namespace

std::optional<FatLayout> ParseBootSector(const uint8_t *Sector, size_t Size, uint64_t VolumeBytes,
                                         std::string *Error) {
  if (Size < 512) {
    return Refuse(Error, "the boot sector is shorter than 512 bytes");
  }
  if (Sector[0] != 0xEB && Sector[0] != 0xE9) {
    return Refuse(Error, "the boot sector does not start with a jump");
  }
  if (Sector[510] != 0x55 || Sector[511] != 0xAA) {
    return Refuse(Error, "the boot sector has no 55 AA signature");
  }
  FatLayout Layout = {};
  Layout.SectorSize = Get16(Sector, 11);
  if (!PowerOfTwo(Layout.SectorSize) || Layout.SectorSize < 512 || Layout.SectorSize > 4096) {
    return Refuse(Error, "the bytes per sector are not 512, 1024, 2048 or 4096");
  }
  uint32_t SectorsPerCluster = Sector[13];
  if (!PowerOfTwo(SectorsPerCluster) || SectorsPerCluster * Layout.SectorSize > 65536) {
    return Refuse(Error, "the sectors per cluster are not a power of two up to 64 KiB");
  }
  Layout.ClusterSize = SectorsPerCluster * Layout.SectorSize;
  uint32_t Reserved = Get16(Sector, 14);
  if (Reserved == 0) {
    return Refuse(Error, "the volume has no reserved sectors");
  }
  Layout.FatCount = Sector[16];
  if (Layout.FatCount == 0 || Layout.FatCount > 2) {
    return Refuse(Error, "the volume does not have one or two FATs");
  }
  Layout.RootEntries = Get16(Sector, 17);
  Layout.Media = Sector[21];
  if (Layout.Media != 0xF0 && Layout.Media < 0xF8) {
    return Refuse(Error, "the media byte is not F0 or F8-FF");
  }
  // The 16-bit count wins when it is set; the 32-bit field is read just when it is zero. The FAT
  // size below follows the same pattern.
  uint64_t Total = Get16(Sector, 19) != 0 ? Get16(Sector, 19) : Get32(Sector, 32);
  if (Total == 0) {
    return Refuse(Error, "the volume has no sectors");
  }
  uint32_t FatSectors16 = Get16(Sector, 22);
  uint64_t FatSectors = FatSectors16 != 0 ? FatSectors16 : Get32(Sector, 36);
  if (FatSectors == 0) {
    return Refuse(Error, "the FAT has no sectors");
  }
  Layout.VolumeBytes = Total * Layout.SectorSize;
  if (Layout.VolumeBytes > VolumeBytes) {
    return Refuse(Error, "the volume is larger than its device");
  }
  uint64_t RootBytes = uint64_t{Layout.RootEntries} * 32;
  uint64_t RootSectors = (RootBytes + Layout.SectorSize - 1) / Layout.SectorSize;
  // A floppy with 1 reserved sector, two FATs of 9 and 224 root entries (14 sectors) has its data
  // at sector 33. With 2880 one-sector clusters' worth of volume, 2847 clusters remain, which
  // makes it FAT12.
  uint64_t DataSector = Reserved + Layout.FatCount * FatSectors + RootSectors;
  if (DataSector >= Total) {
    return Refuse(Error, "the FATs and root directory leave no room for data");
  }
  uint64_t Clusters = (Total - DataSector) / SectorsPerCluster;
  if (Clusters == 0 || Clusters > kMaxFat32Clusters) {
    return Refuse(Error, "the cluster count is out of range");
  }
  Layout.ClusterCount = static_cast<uint32_t>(Clusters);
  Layout.Type = Clusters <= kMaxFat12Clusters   ? FatType::Fat12
                : Clusters <= kMaxFat16Clusters ? FatType::Fat16
                                                : FatType::Fat32;
  if (Layout.Type == FatType::Fat32) {
    if (Layout.RootEntries != 0 || FatSectors16 != 0) {
      return Refuse(Error, "a FAT32 volume has a fixed root directory or a 16-bit FAT size");
    }
    if (Get16(Sector, 42) != 0) {
      return Refuse(Error, "the FAT32 version is not 0.0");
    }
    Layout.RootCluster = Get32(Sector, 44);
    if (Layout.RootCluster < 2 || Layout.RootCluster > Layout.ClusterCount + 1) {
      return Refuse(Error, "the root cluster is outside the volume");
    }
    uint32_t Info = Get16(Sector, 48);
    // A bad info sector number does not refuse the volume, it just counts as none. Requiring it to
    // lie in the reserved area keeps a later write there off the FATs.
    Layout.InfoSector = Info != 0 && Info != 0xFFFF && Info < Reserved ? Info : 0;
  } else if (Layout.RootEntries == 0 || RootBytes % Layout.SectorSize != 0) {
    return Refuse(Error, "the root directory does not fill whole sectors");
  }
  uint64_t Bits = Layout.Type == FatType::Fat12 ? 12 : Layout.Type == FatType::Fat16 ? 16 : 32;
  // Two more entries than clusters, because numbering starts at 2, rounded up to whole bytes: 2847
  // FAT12 clusters need 4274 bytes.
  uint64_t Needed = ((uint64_t{Layout.ClusterCount} + 2) * Bits + 7) / 8;
  // The upper bound is there because FatBytes holds 32 bits.
  if (FatSectors * Layout.SectorSize < Needed || FatSectors * Layout.SectorSize > 0xFFFFFFFFu) {
    return Refuse(Error, "the FAT is too small for the clusters");
  }
  Layout.FatBytes = static_cast<uint32_t>(FatSectors * Layout.SectorSize);
  Layout.FatOffset = uint64_t{Reserved} * Layout.SectorSize;
  Layout.RootOffset = (Reserved + Layout.FatCount * FatSectors) * Layout.SectorSize;
  Layout.DataOffset = DataSector * Layout.SectorSize;
  return Layout;
}

}  // namespace kest::storage
