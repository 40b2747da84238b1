// FAT volumes: every link read from the FAT and every entry read from a directory is outside
// input, so chains are bounded by the cluster count and slots by the directory's size.
#include "host/storage/FatVolume.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace kest::storage {

namespace {

// Reads and changes a FAT12, FAT16 or FAT32 volume through a disk I/O protocol. Mount checks the
// layout, loads the first FAT copy into Fat_ and counts the free clusters. From then on links are
// read and changed in memory, while directory slots and file data go straight to the disk. SetNext
// notes which FAT sectors it touched, and they reach the disk when Flush runs, so changes must be
// followed by a flush. Find and List decode slots into FatNode objects shared through NodeFor, so
// users of one entry see the same size and first cluster.
constexpr size_t kSlot = 32;
constexpr uint8_t kLongName = 0x0F;
constexpr uint8_t kLastLongEntry = 0x40;
constexpr uint8_t kFreeSlot = 0xE5;
constexpr size_t kLongChars = 13;
// Twenty entries of 13 characters hold 260, enough for the 255 that ValidLongName allows.
constexpr uint32_t kMaxLongEntries = 20;
// At 32 bytes a slot this is 2 MiB, the bound both for reading a directory and for growing one.
constexpr uint32_t kMaxDirectorySlots = 65536;
// Where the 13 characters of a long-name entry lie.
constexpr size_t kLongCharOffsets[kLongChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr uint32_t kInfoLead = 0x41615252;
constexpr uint32_t kInfoStruct = 0x61417272;

uint16_t Get16(const uint8_t *Bytes) { return static_cast<uint16_t>(Bytes[0] | Bytes[1] << 8); }
uint32_t Get32(const uint8_t *Bytes) {
  return Get16(Bytes) | static_cast<uint32_t>(Get16(Bytes + 2)) << 16;
}
void Put16(uint8_t *Bytes, uint32_t Value) {
  Bytes[0] = static_cast<uint8_t>(Value);
  Bytes[1] = static_cast<uint8_t>(Value >> 8);
}
void Put32(uint8_t *Bytes, uint32_t Value) {
  Put16(Bytes, Value);
  Put16(Bytes + 2, Value >> 16);
}

// Now as a FAT date and time.
void StampNow(uint8_t *Time, uint8_t *Date) {
  std::time_t Now = std::time(nullptr);
  std::tm Local = {};
  localtime_r(&Now, &Local);
  // The year has seven bits counted from 1980, so 2107 is the last that fits.
  int Year = std::clamp(Local.tm_year + 1900, 1980, 2107);
  // Seconds are stored halved: 13:45:30 becomes 13 << 11 | 45 << 5 | 15, or 0x6DAF.
  Put16(Time, static_cast<uint32_t>(Local.tm_hour << 11 | Local.tm_min << 5 | Local.tm_sec / 2));
  Put16(Date, static_cast<uint32_t>((Year - 1980) << 9 | (Local.tm_mon + 1) << 5 | Local.tm_mday));
}

ShortName NameOf(const uint8_t *Slot) {
  ShortName Name;
  std::memcpy(Name.data(), Slot, Name.size());
  return Name;
}

}  // namespace

// The entry splits the cluster number, high half at byte 20 and low half at byte 26. Zero means no
// clusters, or the fixed root directory.
uint32_t FatNode::First() const {
  return static_cast<uint32_t>(Get16(&Entry[20])) << 16 | Get16(&Entry[26]);
}
uint32_t FatNode::Size() const { return Get32(&Entry[28]); }
void FatNode::SetFirst(uint32_t Cluster) {
  Put16(&Entry[20], Cluster >> 16);
  Put16(&Entry[26], Cluster & 0xFFFF);
}
void FatNode::SetSize(uint32_t Size) { Put32(&Entry[28], Size); }

// Returns null with Error set when any step fails. Only the first FAT copy is read; Flush later
// writes the changed sectors to every copy.
std::unique_ptr<FatVolume> FatVolume::Mount(EFI_DISK_IO_PROTOCOL *Disk, UINT32 MediaId,
                                            uint64_t DeviceBytes, bool ReadOnly,
                                            std::string *Error) {
  uint8_t Sector[512];
  if (DeviceBytes < sizeof(Sector) ||
      EFI_ERROR(Disk->ReadDisk(Disk, MediaId, 0, sizeof(Sector), Sector))) {
    *Error = "the boot sector cannot be read";
    return nullptr;
  }
  std::optional<FatLayout> Layout = ParseBootSector(Sector, sizeof(Sector), DeviceBytes, Error);
  if (!Layout) {
    return nullptr;
  }
  // The volume object is made before the FAT is read because ReadBytes, Next and Chain are its
  // members and depend on the layout.
  std::unique_ptr<FatVolume> Volume(new FatVolume(Disk, MediaId, *Layout, ReadOnly));
  Volume->Fat_.resize(Layout->FatBytes);
  if (EFI_ERROR(Volume->ReadBytes(Layout->FatOffset, Layout->FatBytes, Volume->Fat_.data()))) {
    *Error = "the FAT cannot be read";
    return nullptr;
  }
  // The one full scan for free clusters; SetNext keeps the count current afterwards.
  for (uint32_t Cluster = 2; Cluster < Layout->ClusterCount + 2; Cluster++) {
    Volume->FreeCount_ += Volume->Next(Cluster) == 0 ? 1 : 0;
  }
  // The root has no slot describing it, so its node is built by hand. Its missing Parent is how
  // the other methods recognize it.
  Volume->Root_ = std::make_shared<FatNode>();
  Volume->Root_->Entry[11] = kFatDirectory;
  Volume->Root_->SetFirst(Layout->Type == FatType::Fat32 ? Layout->RootCluster : 0);
  std::vector<uint32_t> RootChain;
  // The chain is walked here just to refuse a broken root at mount time; the list itself is
  // dropped.
  if (Layout->Type == FatType::Fat32 && EFI_ERROR(Volume->Chain(Layout->RootCluster, &RootChain))) {
    *Error = "the root directory's cluster chain is broken";
    return nullptr;
  }
  return Volume;
}

EFI_STATUS FatVolume::ReadBytes(uint64_t Offset, size_t Size, void *Buffer) {
  // Comparing Size with what is left, instead of adding it to Offset, keeps a huge offset from
  // wrapping around and passing. The bound is the size the boot sector gives, which may be less
  // than the device's.
  if (Offset > Layout_.VolumeBytes || Size > Layout_.VolumeBytes - Offset) {
    return EFI_VOLUME_CORRUPTED;
  }
  return Disk_->ReadDisk(Disk_, MediaId_, Offset, Size, Buffer);
}

EFI_STATUS FatVolume::WriteBytes(uint64_t Offset, size_t Size, const void *Buffer) {
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if (Offset > Layout_.VolumeBytes || Size > Layout_.VolumeBytes - Offset) {
    return EFI_VOLUME_CORRUPTED;
  }
  return Disk_->WriteDisk(Disk_, MediaId_, Offset, Size, const_cast<void *>(Buffer));
}

uint64_t FatVolume::ClusterOffset(uint32_t Cluster) const {
  // Numbering starts at 2, so cluster 5 lies three clusters past DataOffset. Anything below 2
  // would wrap; callers pass numbers that Chain has checked or Allocate has picked.
  return Layout_.DataOffset + uint64_t{Cluster - 2} * Layout_.ClusterSize;
}

uint32_t FatVolume::Next(uint32_t Cluster) const {
  switch (Layout_.Type) {
    case FatType::Fat12: {
      // FAT12 packs two links into three bytes. Clusters 4 and 5 are read at offsets 6 and 7: the
      // even one takes the low 12 bits, the odd one the high 12, and byte 7 is shared.
      uint32_t Pair = Get16(&Fat_[Cluster + Cluster / 2]);
      return (Cluster & 1) != 0 ? Pair >> 4 : Pair & 0xFFF;
    }
    case FatType::Fat16:
      return Get16(&Fat_[Cluster * 2]);
    case FatType::Fat32:
      // The top four bits are not part of the link; SetNext leaves them as they were.
      return Get32(&Fat_[Cluster * 4]) & 0x0FFFFFFF;
  }
  return 0;
}

void FatVolume::SetNext(uint32_t Cluster, uint32_t Value) {
  // The old link must be read before it is overwritten, as the free count moves by the difference:
  // freeing a used cluster adds one, claiming a free one takes one away, and relinking a used one
  // changes nothing.
  uint32_t Was = Next(Cluster);
  FreeCount_ += (Value == 0 ? 1 : 0) - (Was == 0 ? 1 : 0);
  uint32_t Offset = 0;
  switch (Layout_.Type) {
    case FatType::Fat12: {
      Offset = Cluster + Cluster / 2;
      uint32_t Pair = Get16(&Fat_[Offset]);
      // Four of the 16 bits belong to the neighbouring cluster's link and are put back unchanged.
      Pair = (Cluster & 1) != 0 ? (Pair & 0x000F) | Value << 4 : (Pair & 0xF000) | (Value & 0xFFF);
      Put16(&Fat_[Offset], Pair);
      // A FAT12 link can straddle two sectors: with 512-byte sectors, cluster 341 starts at byte
      // 511, so sectors 0 and 1 both become dirty. The line after the switch marks the first of
      // them.
      DirtyFatSectors_.insert((Offset + 1) / Layout_.SectorSize);
      break;
    }
    case FatType::Fat16:
      Offset = Cluster * 2;
      Put16(&Fat_[Offset], Value);
      break;
    case FatType::Fat32:
      Offset = Cluster * 4;
      Put32(&Fat_[Offset], (Get32(&Fat_[Offset]) & 0xF0000000) | (Value & 0x0FFFFFFF));
      break;
  }
  DirtyFatSectors_.insert(Offset / Layout_.SectorSize);
}

bool FatVolume::EndOfChain(uint32_t Value) const {
  uint32_t First = Layout_.Type == FatType::Fat12   ? 0xFF8
                   : Layout_.Type == FatType::Fat16 ? 0xFFF8
                                                    : 0x0FFFFFF8;
  // Any value from First up ends a chain, though EndMark writes just the highest.
  return Value >= First;
}

uint32_t FatVolume::EndMark() const {
  return Layout_.Type == FatType::Fat12   ? 0xFFF
         : Layout_.Type == FatType::Fat16 ? 0xFFFF
                                          : 0x0FFFFFFF;
}

// Lists the clusters of a chain in order; a First of 0 gives an empty list and success. On an
// error the clusters walked so far stay in the list, which FreeChain relies on.
EFI_STATUS FatVolume::Chain(uint32_t First, std::vector<uint32_t> *Clusters) const {
  Clusters->clear();
  if (First == 0) {
    return EFI_SUCCESS;
  }
  uint32_t Cluster = First;
  while (true) {
    // The range test catches links to free clusters (0) as well as numbers past the end. The size
    // test stops loops: a chain cannot hold more clusters than the volume has, so a link back to
    // an earlier cluster ends in an error instead of running forever.
    if (Cluster < 2 || Cluster > Layout_.ClusterCount + 1 ||
        Clusters->size() >= Layout_.ClusterCount) {
      return EFI_VOLUME_CORRUPTED;
    }
    Clusters->push_back(Cluster);
    uint32_t Link = Next(Cluster);
    if (EndOfChain(Link)) {
      return EFI_SUCCESS;
    }
    Cluster = Link;
  }
}

EFI_STATUS FatVolume::ZeroCluster(uint32_t Cluster) {
  std::vector<uint8_t> Zeros(Layout_.ClusterSize, 0);
  return WriteBytes(ClusterOffset(Cluster), Zeros.size(), Zeros.data());
}

// Claims Count clusters, zeroed and linked to each other, and hangs them after the cluster After,
// or leaves them as a new chain when After is 0. With After set, Count must be at least 1, because
// the first new cluster is read from the list.
EFI_STATUS FatVolume::Allocate(uint32_t Count, uint32_t After, std::vector<uint32_t> *Added) {
  Added->clear();
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if (Count > FreeCount_) {
    return EFI_VOLUME_FULL;
  }
  uint32_t Cluster = NextFree_;
  // Starts at the place the last search stopped and wraps to cluster 2 at the end; Seen limits the
  // search to one pass over the volume.
  for (uint32_t Seen = 0; Added->size() < Count && Seen < Layout_.ClusterCount; Seen++) {
    if (Cluster < 2 || Cluster > Layout_.ClusterCount + 1) {
      Cluster = 2;
    }
    if (Next(Cluster) == 0) {
      Added->push_back(Cluster);
    }
    Cluster++;
  }
  if (Added->size() < Count) {
    Added->clear();
    return EFI_VOLUME_FULL;
  }
  // Zeroing comes before any link is set, so a failed write leaves the FAT as it was. Directories
  // depend on the zeros, which read as end marks, and grown files show them as content.
  for (uint32_t New : *Added) {
    if (EFI_STATUS Status = ZeroCluster(New); EFI_ERROR(Status)) {
      Added->clear();
      return Status;
    }
  }
  for (size_t Index = 0; Index < Added->size(); Index++) {
    SetNext((*Added)[Index], Index + 1 < Added->size() ? (*Added)[Index + 1] : EndMark());
  }
  // The old chain is joined last, when the new part already ends in an end mark.
  if (After != 0) {
    SetNext(After, Added->front());
  }
  NextFree_ = Cluster;
  return EFI_SUCCESS;
}

void FatVolume::FreeChain(uint32_t First) {
  std::vector<uint32_t> Clusters;
  // A broken chain is freed as far as it is sound.
  (void)Chain(First, &Clusters);
  for (uint32_t Cluster : Clusters) {
    SetNext(Cluster, 0);
  }
}

EFI_STATUS FatVolume::DirectoryBytes(const FatNode &Dir, std::vector<uint8_t> *Bytes) {
  // The root of FAT12 and FAT16 is one fixed run of sectors with no chain behind it.
  if (Dir.Parent == nullptr && Layout_.Type != FatType::Fat32) {
    Bytes->resize(size_t{Layout_.RootEntries} * kSlot);
    return ReadBytes(Layout_.RootOffset, Bytes->size(), Bytes->data());
  }
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = Chain(Dir.First(), &Clusters); EFI_ERROR(Status)) {
    return Status;
  }
  // With 4096-byte clusters the limit is 512 clusters. It keeps a long chain from making this read
  // a huge amount into memory.
  size_t Limit = kMaxDirectorySlots * kSlot / Layout_.ClusterSize;
  if (Clusters.size() > std::max<size_t>(Limit, 1)) {
    return EFI_VOLUME_CORRUPTED;
  }
  Bytes->resize(Clusters.size() * Layout_.ClusterSize);
  for (size_t Index = 0; Index < Clusters.size(); Index++) {
    EFI_STATUS Status = ReadBytes(ClusterOffset(Clusters[Index]), Layout_.ClusterSize,
                                  Bytes->data() + Index * Layout_.ClusterSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Finds where a slot lies on the disk. With 4096-byte clusters, slot 130 is byte 4160, so it sits
// 64 bytes into the directory's second cluster.
EFI_STATUS FatVolume::SlotOffset(const FatNode &Dir, uint32_t Index, uint64_t *Offset) {
  if (Dir.Parent == nullptr && Layout_.Type != FatType::Fat32) {
    if (Index >= Layout_.RootEntries) {
      return EFI_VOLUME_FULL;
    }
    *Offset = Layout_.RootOffset + uint64_t{Index} * kSlot;
    return EFI_SUCCESS;
  }
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = Chain(Dir.First(), &Clusters); EFI_ERROR(Status)) {
    return Status;
  }
  uint64_t Byte = uint64_t{Index} * kSlot;
  if (Byte / Layout_.ClusterSize >= Clusters.size()) {
    return EFI_VOLUME_CORRUPTED;
  }
  *Offset = ClusterOffset(Clusters[Byte / Layout_.ClusterSize]) + Byte % Layout_.ClusterSize;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::WriteSlots(const FatNode &Dir, uint32_t First,
                                 const std::vector<uint8_t> &Slots) {
  // Slots are placed one by one, since neighbours in the directory may fall in clusters far apart
  // on the disk. An error can leave the earlier ones written.
  for (uint32_t Index = 0; Index * kSlot < Slots.size(); Index++) {
    uint64_t Offset = 0;
    EFI_STATUS Status = SlotOffset(Dir, First + Index, &Offset);
    if (!EFI_ERROR(Status)) {
      Status = WriteBytes(Offset, kSlot, Slots.data() + Index * kSlot);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Rename moves a directory's slot but not its first cluster, so the keys of its children stay
// valid. The fixed root uses 0, which is no cluster's number.
uint32_t FatVolume::DirectoryKey(const FatNode &Dir) const { return Dir.First(); }

// Gives the one live node for a slot. The map holds weak references, so a node lasts as long as
// someone uses it, and an expired one is replaced. A new node has Slots at 0, which tells List to
// fill it.
std::shared_ptr<FatNode> FatVolume::NodeFor(const std::shared_ptr<FatNode> &Dir, uint32_t Slot) {
  auto Key = std::make_pair(DirectoryKey(*Dir), Slot);
  if (auto It = Nodes_.find(Key); It != Nodes_.end()) {
    if (std::shared_ptr<FatNode> Known = It->second.lock()) {
      return Known;
    }
  }
  auto Node = std::make_shared<FatNode>();
  Node->Parent = Dir;
  Node->Slot = Slot;
  Nodes_[Key] = Node;
  return Node;
}

// Decodes a directory into nodes, leaving out free slots, labels and the dot entries. Long-name
// entries stand in front of their short entry, so their text is gathered until the short entry
// arrives to claim it.
EFI_STATUS FatVolume::List(const std::shared_ptr<FatNode> &Dir,
                           std::vector<std::shared_ptr<FatNode>> *Entries) {
  Entries->clear();
  std::vector<uint8_t> Bytes;
  if (EFI_STATUS Status = DirectoryBytes(*Dir, &Bytes); EFI_ERROR(Status)) {
    return Status;
  }
  std::u16string Long;
  uint32_t LongCount = 0;  // the entries of the long name being gathered
  uint32_t Expected = 0;   // the ordinal the next of them must have
  uint8_t Checksum = 0;
  for (uint32_t Slot = 0; Slot * kSlot < Bytes.size(); Slot++) {
    const uint8_t *Entry = &Bytes[Slot * kSlot];
    // A zero first byte marks the end; slots after it are not looked at.
    if (Entry[0] == 0) {
      break;
    }
    if (Entry[0] == kFreeSlot) {
      LongCount = Expected = 0;
      continue;
    }
    if ((Entry[11] & 0x3F) == kLongName) {
      uint32_t Ordinal = Entry[0] & 0x1F;
      // The entry flagged as last comes first on the disk and carries the highest ordinal, so it
      // tells how long the name can be and which checksum the rest must repeat.
      if ((Entry[0] & kLastLongEntry) != 0 && Ordinal >= 1 && Ordinal <= kMaxLongEntries) {
        Long.assign(Ordinal * kLongChars, u'\0');
        LongCount = Ordinal;
        Checksum = Entry[13];
      } else if (LongCount == 0 || Ordinal != Expected || Entry[13] != Checksum) {
        LongCount = Expected = 0;
        continue;
      }
      for (size_t Index = 0; Index < kLongChars; Index++) {
        Long[(Ordinal - 1) * kLongChars + Index] = Get16(Entry + kLongCharOffsets[Index]);
      }
      // Ordinals count down: a three-part name runs 3, 2, 1 and leaves 0 here, the mark of a
      // complete name.
      Expected = Ordinal - 1;
      continue;
    }
    // The checksum shows whether the long name still belongs to this short entry. Software that
    // knows just short names can replace the short entry and leave the long ones behind; the short
    // name is used then.
    bool Named = LongCount != 0 && Expected == 0 && ShortNameChecksum(NameOf(Entry)) == Checksum;
    uint32_t Slots = Named ? LongCount + 1 : 1;
    LongCount = Expected = 0;
    if ((Entry[11] & kFatVolumeId) != 0 || Entry[0] == '.') {
      continue;
    }
    std::shared_ptr<FatNode> Node = NodeFor(Dir, Slot);
    // A node already in use keeps its own entry, so what its users have changed in memory is not
    // overwritten from the disk.
    if (Node->Slots == 0) {
      std::memcpy(Node->Entry.data(), Entry, kSlot);
      Node->Slots = Slots;
      if (Named) {
        Node->Name = Long.substr(0, Long.find(u'\0'));
      }
      if (!Named || Node->Name.empty()) {
        Node->Name = ShortNameText(NameOf(Entry), Entry[12]);
      }
    }
    Entries->push_back(std::move(Node));
  }
  return EFI_SUCCESS;
}

// Compares without regard to case, and accepts an entry's short name as well as its long one, so
// "LONGNA~1.TXT" finds the file too.
EFI_STATUS FatVolume::Find(const std::shared_ptr<FatNode> &Dir, std::u16string_view Name,
                           std::shared_ptr<FatNode> *Found) {
  std::vector<std::shared_ptr<FatNode>> Entries;
  if (EFI_STATUS Status = List(Dir, &Entries); EFI_ERROR(Status)) {
    return Status;
  }
  std::u16string Wanted = FoldCase(Name);
  for (const auto &Entry : Entries) {
    ShortName Short;
    std::memcpy(Short.data(), Entry->Entry.data(), Short.size());
    if (FoldCase(Entry->Name) == Wanted || FoldCase(ShortNameText(Short, 0)) == Wanted) {
      *Found = Entry;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Builds the slots for a name around a given entry: a single slot when the name fits 8.3 and is
// unused, otherwise the long-name entries followed by a numbered short entry. Nothing is written
// to the disk here.
EFI_STATUS FatVolume::NameSlots(const std::shared_ptr<FatNode> &Dir, std::u16string_view Name,
                                std::array<uint8_t, 32> Entry, std::vector<uint8_t> *Slots) {
  std::vector<uint8_t> Bytes;
  if (EFI_STATUS Status = DirectoryBytes(*Dir, &Bytes); EFI_ERROR(Status)) {
    return Status;
  }
  // Long-name entries are passed over because their first 11 bytes hold text and not a short name.
  auto Taken = [&Bytes](const ShortName &Short) {
    for (size_t Offset = 0; Offset < Bytes.size() && Bytes[Offset] != 0; Offset += kSlot) {
      if (Bytes[Offset] != kFreeSlot && (Bytes[Offset + 11] & 0x3F) != kLongName &&
          std::memcmp(&Bytes[Offset], Short.data(), Short.size()) == 0) {
        return true;
      }
    }
    return false;
  };
  Slots->clear();
  if (auto Exact = ExactShortName(Name); Exact && !Taken(Exact->first)) {
    std::memcpy(Entry.data(), Exact->first.data(), Exact->first.size());
    Entry[12] = Exact->second;
    Slots->assign(Entry.begin(), Entry.end());
    return EFI_SUCCESS;
  }
  std::optional<ShortName> Short = NumberedShortName(Name, Taken);
  if (!Short) {
    return EFI_ACCESS_DENIED;
  }
  std::memcpy(Entry.data(), Short->data(), Short->size());
  Entry[12] = 0;
  uint8_t Checksum = ShortNameChecksum(*Short);
  uint32_t Count = static_cast<uint32_t>((Name.size() + kLongChars - 1) / kLongChars);
  // Highest ordinal first, the order List expects. A name of 20 characters takes two entries, led
  // by 0x42 and then 0x01.
  for (uint32_t Ordinal = Count; Ordinal >= 1; Ordinal--) {
    uint8_t Long[kSlot] = {};
    Long[0] = static_cast<uint8_t>(Ordinal | (Ordinal == Count ? kLastLongEntry : 0));
    Long[11] = kLongName;
    Long[13] = Checksum;
    for (size_t Index = 0; Index < kLongChars; Index++) {
      size_t At = (Ordinal - 1) * kLongChars + Index;
      // After the name comes one zero and then 0xFFFF as filler: with 20 characters, the second
      // entry holds 7 of them, a zero and five fillers. A name that fills its last entry exactly
      // has no zero.
      uint32_t Char = At < Name.size() ? Name[At] : At == Name.size() ? 0 : 0xFFFF;
      Put16(Long + kLongCharOffsets[Index], Char);
    }
    Slots->insert(Slots->end(), Long, Long + kSlot);
  }
  Slots->insert(Slots->end(), Entry.begin(), Entry.end());
  return EFI_SUCCESS;
}

// Finds Count free slots in a row, since a long name and its short entry must be adjacent, and
// grows the directory when there is no such run.
EFI_STATUS FatVolume::FreeSlots(const std::shared_ptr<FatNode> &Dir, uint32_t Count,
                                uint32_t *First) {
  std::vector<uint8_t> Bytes;
  if (EFI_STATUS Status = DirectoryBytes(*Dir, &Bytes); EFI_ERROR(Status)) {
    return Status;
  }
  uint32_t Total = static_cast<uint32_t>(Bytes.size() / kSlot);
  uint32_t Run = 0;  // free slots just before Slot
  for (uint32_t Slot = 0; Slot < Total; Slot++) {
    uint8_t Lead = Bytes[Slot * kSlot];
    if (Lead == 0) {
      Run += Total - Slot;  // everything from the end mark on is free
      break;
    }
    Run = Lead == kFreeSlot ? Run + 1 : 0;
    if (Run == Count) {
      *First = Slot + 1 - Run;
      return EFI_SUCCESS;
    }
  }
  if (Run >= Count) {
    *First = Total - Run;
    return EFI_SUCCESS;
  }
  if (Dir->Parent == nullptr && Layout_.Type != FatType::Fat32) {
    return EFI_VOLUME_FULL;
  }
  uint32_t PerCluster = Layout_.ClusterSize / kSlot;
  // Free slots at the very end count towards the need: with 2 left, 5 wanted and 128 slots to a
  // cluster, the missing 3 take one new cluster and the run starts in the old one.
  uint32_t More = (Count - Run + PerCluster - 1) / PerCluster;
  if (Total + More * PerCluster > kMaxDirectorySlots) {
    return EFI_VOLUME_FULL;
  }
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = Chain(Dir->First(), &Clusters); EFI_ERROR(Status)) {
    return Status;
  }
  std::vector<uint32_t> Added;
  if (EFI_STATUS Status = Allocate(More, Clusters.back(), &Added); EFI_ERROR(Status)) {
    return Status;
  }
  *First = Total - Run;
  return EFI_SUCCESS;
}

// Makes a file or directory and returns its node. The caller must already have ruled out an entry
// of that name; here just short names are kept from clashing.
EFI_STATUS FatVolume::Create(const std::shared_ptr<FatNode> &Dir, std::u16string_view Name,
                             uint8_t Attributes, std::shared_ptr<FatNode> *Created) {
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if (!ValidLongName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  std::array<uint8_t, 32> Entry = {};
  Entry[11] = Attributes;
  StampNow(&Entry[14], &Entry[16]);
  std::memcpy(&Entry[18], &Entry[16], 2);
  // Copies creation time and date together to the last-write fields; the line before gives the
  // access date.
  std::memcpy(&Entry[22], &Entry[14], 4);
  std::vector<uint32_t> Clusters;
  if ((Attributes & kFatDirectory) != 0) {
    // A directory's cluster is claimed and filled before any slot points to it, so a failure up to
    // then leaves no entry naming an unfinished directory.
    if (EFI_STATUS Status = Allocate(1, 0, &Clusters); EFI_ERROR(Status)) {
      return Status;
    }
    FatNode Dot;
    Dot.Entry = Entry;
    Dot.SetFirst(Clusters[0]);
    std::array<uint8_t, 64> Dots = {};
    std::memcpy(Dots.data(), Dot.Entry.data(), kSlot);
    std::memcpy(Dots.data() + kSlot, Dot.Entry.data(), kSlot);
    std::memset(Dots.data(), ' ', 11);
    std::memset(Dots.data() + kSlot, ' ', 11);
    Dots[0] = Dots[kSlot] = Dots[kSlot + 1] = '.';
    // The parent entry holds 0 when the parent is the root, even on FAT32, where the root does
    // have a cluster number.
    uint32_t Up = Dir->Parent == nullptr ? 0 : Dir->First();
    Put16(&Dots[kSlot + 20], Up >> 16);
    Put16(&Dots[kSlot + 26], Up & 0xFFFF);
    if (EFI_STATUS Status = WriteBytes(ClusterOffset(Clusters[0]), Dots.size(), Dots.data());
        EFI_ERROR(Status)) {
      FreeChain(Clusters[0]);
      return Status;
    }
    // The cluster number was set on the temporary dot entry, so both halves are carried over to
    // the real one.
    std::memcpy(&Entry[20], &Dot.Entry[20], 2);
    std::memcpy(&Entry[26], &Dot.Entry[26], 2);
  }
  std::vector<uint8_t> Slots;
  uint32_t First = 0;
  EFI_STATUS Status = NameSlots(Dir, Name, Entry, &Slots);
  if (!EFI_ERROR(Status)) {
    Status = FreeSlots(Dir, static_cast<uint32_t>(Slots.size() / kSlot), &First);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteSlots(*Dir, First, Slots);
  }
  if (EFI_ERROR(Status)) {
    // Gives back the new directory's cluster, which no entry refers to.
    if (!Clusters.empty()) {
      FreeChain(Clusters[0]);
    }
    return Status;
  }
  // The node is known by its short entry, the last of its slots.
  uint32_t Slot = First + static_cast<uint32_t>(Slots.size() / kSlot) - 1;
  *Created = NodeFor(Dir, Slot);
  std::memcpy((*Created)->Entry.data(), &Slots[Slots.size() - kSlot], kSlot);
  (*Created)->Slots = static_cast<uint32_t>(Slots.size() / kSlot);
  (*Created)->Name = std::u16string(Name);
  return EFI_SUCCESS;
}

// Deletes a file or an empty directory; the root is refused. The slots go first and the clusters
// after, so a failure on the slots leaves the data's clusters still claimed.
EFI_STATUS FatVolume::Remove(const std::shared_ptr<FatNode> &Node) {
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if (Node->Parent == nullptr) {
    return EFI_ACCESS_DENIED;
  }
  if (Node->IsDirectory()) {
    std::vector<std::shared_ptr<FatNode>> Entries;
    // List leaves out the dot entries, so an empty directory gives an empty list.
    if (EFI_STATUS Status = List(Node, &Entries); EFI_ERROR(Status) || !Entries.empty()) {
      return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    }
  }
  uint8_t Free = kFreeSlot;
  for (uint32_t Index = 0; Index < Node->Slots; Index++) {
    uint64_t Offset = 0;
    // The slots end at Node->Slot: a node at slot 7 with 3 slots frees 5, 6 and 7.
    EFI_STATUS Status = SlotOffset(*Node->Parent, Node->Slot + 1 - Node->Slots + Index, &Offset);
    if (!EFI_ERROR(Status)) {
      Status = WriteBytes(Offset, 1, &Free);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  FreeChain(Node->First());
  // The slot may be used again, and a new entry there must not be handed this node.
  Nodes_.erase(std::make_pair(DirectoryKey(*Node->Parent), Node->Slot));
  // Store does nothing for a deleted node, so a holder that outlives the entry cannot write over
  // whatever takes its slot.
  Node->Deleted = true;
  return EFI_SUCCESS;
}

// Renames within the same directory. The new slots are written before the old ones are freed, so
// an error in between leaves the entry under at least one name.
EFI_STATUS FatVolume::Rename(const std::shared_ptr<FatNode> &Node, std::u16string_view Name) {
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  if (Node->Parent == nullptr || !ValidLongName(Name)) {
    return EFI_ACCESS_DENIED;
  }
  std::shared_ptr<FatNode> Other;
  if (EFI_STATUS Status = Find(Node->Parent, Name, &Other); Status != EFI_NOT_FOUND) {
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Finding the node itself is fine, as when just the case changes. Comparing pointers works
    // because NodeFor hands out one node per slot.
    if (Other != Node) {
      return EFI_ACCESS_DENIED;
    }
  }
  std::vector<uint8_t> Slots;
  uint32_t First = 0;
  // The current entry is passed along, so size, first cluster, attributes and times carry over.
  EFI_STATUS Status = NameSlots(Node->Parent, Name, Node->Entry, &Slots);
  if (!EFI_ERROR(Status)) {
    Status = FreeSlots(Node->Parent, static_cast<uint32_t>(Slots.size() / kSlot), &First);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteSlots(*Node->Parent, First, Slots);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  uint8_t Free = kFreeSlot;
  for (uint32_t Index = 0; Index < Node->Slots; Index++) {
    uint64_t Offset = 0;
    Status = SlotOffset(*Node->Parent, Node->Slot + 1 - Node->Slots + Index, &Offset);
    if (!EFI_ERROR(Status)) {
      Status = WriteBytes(Offset, 1, &Free);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  uint32_t Key = DirectoryKey(*Node->Parent);
  // The cache key contains the slot, so the node is taken out under the old one and put back under
  // the new one. Existing holders keep a valid node.
  Nodes_.erase(std::make_pair(Key, Node->Slot));
  Node->Slots = static_cast<uint32_t>(Slots.size() / kSlot);
  Node->Slot = First + Node->Slots - 1;
  std::memcpy(Node->Entry.data(), &Slots[Slots.size() - kSlot], kSlot);
  Node->Name = std::u16string(Name);
  Nodes_[std::make_pair(Key, Node->Slot)] = Node;
  return EFI_SUCCESS;
}

// Size is the number of bytes wanted on entry and the number read on return, also after an error
// part-way. A position at or past the end reads 0 bytes.
EFI_STATUS FatVolume::Read(const FatNode &Node, uint64_t Position, size_t *Size, uint8_t *Buffer) {
  uint64_t Length = Node.Size();
  size_t Wanted =
      Position >= Length ? 0 : static_cast<size_t>(std::min<uint64_t>(*Size, Length - Position));
  *Size = 0;
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = Chain(Node.First(), &Clusters); EFI_ERROR(Status)) {
    return Status;
  }
  // A file whose chain is too short for its size is refused up front, so the index into Clusters
  // below stays in range.
  if ((Length + Layout_.ClusterSize - 1) / Layout_.ClusterSize > Clusters.size()) {
    return EFI_VOLUME_CORRUPTED;
  }
  while (*Size < Wanted) {
    uint64_t At = Position + *Size;
    uint32_t Within = static_cast<uint32_t>(At % Layout_.ClusterSize);
    // Each piece stops at a cluster's end: with 4096-byte clusters, 5000 bytes from position 4000
    // are read as 96, 4096 and 808.
    size_t Piece = std::min<size_t>(Wanted - *Size, Layout_.ClusterSize - Within);
    EFI_STATUS Status = ReadBytes(ClusterOffset(Clusters[At / Layout_.ClusterSize]) + Within, Piece,
                                  Buffer + *Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Size += Piece;
  }
  return EFI_SUCCESS;
}

// Sets a file's length, claiming or freeing clusters as needed, then stores the entry. The FAT
// changes stay in memory until Flush.
EFI_STATUS FatVolume::Resize(const std::shared_ptr<FatNode> &Node, uint64_t Size) {
  if (ReadOnly_) {
    return EFI_WRITE_PROTECTED;
  }
  // The entry's size field has 32 bits.
  if (Size > 0xFFFFFFFFu) {
    return EFI_VOLUME_FULL;
  }
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = Chain(Node->First(), &Clusters); EFI_ERROR(Status)) {
    return Status;
  }
  // Rounds up: 5000 bytes need two clusters of 4096, and 0 bytes need none.
  size_t Needed = static_cast<size_t>((Size + Layout_.ClusterSize - 1) / Layout_.ClusterSize);
  uint64_t Old = Node->Size();
  // Directories are left out because their size field stays at 0 whatever their length.
  if (!Node->IsDirectory() &&
      (Old + Layout_.ClusterSize - 1) / Layout_.ClusterSize > Clusters.size()) {
    return EFI_VOLUME_CORRUPTED;  // a chain shorter than the file: growing it would hide that
  }
  if (Needed > Clusters.size()) {
    // The old last cluster's bytes past the end become part of the file: they read as zeros.
    if (Old % Layout_.ClusterSize != 0 && !Clusters.empty()) {
      std::vector<uint8_t> Zeros(Layout_.ClusterSize - Old % Layout_.ClusterSize, 0);
      EFI_STATUS Status = WriteBytes(ClusterOffset(Clusters.back()) + Old % Layout_.ClusterSize,
                                     Zeros.size(), Zeros.data());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    std::vector<uint32_t> Added;
    EFI_STATUS Status = Allocate(static_cast<uint32_t>(Needed - Clusters.size()),
                                 Clusters.empty() ? 0 : Clusters.back(), &Added);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An empty file has no last cluster to link from, so its entry must name the new chain.
    if (Clusters.empty()) {
      Node->SetFirst(Added.front());
    }
  } else if (Needed < Clusters.size()) {
    // Shrinking three 4096-byte clusters to 5000 bytes frees Clusters[2] and makes Clusters[1] the
    // end. With nothing kept, the entry's first cluster goes back to 0 instead.
    FreeChain(Clusters[Needed]);
    if (Needed == 0) {
      Node->SetFirst(0);
    } else {
      SetNext(Clusters[Needed - 1], EndMark());
    }
  } else if (Size > Old && Old % Layout_.ClusterSize != 0) {
    // No cluster is added here, so Allocate's zeroing does not help: growing from 100 to 300 bytes
    // in one cluster clears the 200 bytes between, which may hold old data.
    size_t Gap = static_cast<size_t>(
        std::min<uint64_t>(Size, (Old / Layout_.ClusterSize + 1) * Layout_.ClusterSize) - Old);
    std::vector<uint8_t> Zeros(Gap, 0);
    EFI_STATUS Status = WriteBytes(ClusterOffset(Clusters.back()) + Old % Layout_.ClusterSize,
                                   Zeros.size(), Zeros.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (!Node->IsDirectory()) {
    Node->SetSize(static_cast<uint32_t>(Size));
  }
  StampNow(&Node->Entry[22], &Node->Entry[24]);
  Node->Entry[11] |= Node->IsDirectory() ? 0 : kFatArchive;
  return Store(*Node);
}

// Size works as in Read: wanted on entry, written on return. Writing 0 bytes does nothing, not
// even to the time stamp.
EFI_STATUS FatVolume::Write(const std::shared_ptr<FatNode> &Node, uint64_t Position, size_t *Size,
                            const uint8_t *Buffer) {
  size_t Wanted = *Size;
  *Size = 0;
  if (Wanted == 0) {
    return EFI_SUCCESS;
  }
  if (Position + Wanted > 0xFFFFFFFFu) {
    return EFI_VOLUME_FULL;
  }
  // The file is grown before any data is copied, so a full volume is reported with nothing of the
  // buffer written.
  if (Position + Wanted > Node->Size()) {
    if (EFI_STATUS Status = Resize(Node, Position + Wanted); EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Read again after Resize, which may have added clusters.
  std::vector<uint32_t> Clusters;
  if (EFI_STATUS Status = Chain(Node->First(), &Clusters); EFI_ERROR(Status)) {
    return Status;
  }
  while (*Size < Wanted) {
    uint64_t At = Position + *Size;
    uint32_t Within = static_cast<uint32_t>(At % Layout_.ClusterSize);
    size_t Piece = std::min<size_t>(Wanted - *Size, Layout_.ClusterSize - Within);
    if (At / Layout_.ClusterSize >= Clusters.size()) {
      return EFI_VOLUME_CORRUPTED;
    }
    EFI_STATUS Status = WriteBytes(ClusterOffset(Clusters[At / Layout_.ClusterSize]) + Within,
                                   Piece, Buffer + *Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Size += Piece;
  }
  StampNow(&Node->Entry[22], &Node->Entry[24]);
  Node->Entry[11] |= kFatArchive;
  return Store(*Node);
}

EFI_STATUS FatVolume::Store(const FatNode &Node) {
  // The root has no slot to store, and a deleted node's slot may belong to another entry, so both
  // succeed without writing.
  if (Node.Parent == nullptr || Node.Deleted) {
    return EFI_SUCCESS;
  }
  uint64_t Offset = 0;
  if (EFI_STATUS Status = SlotOffset(*Node.Parent, Node.Slot, &Offset); EFI_ERROR(Status)) {
    return Status;
  }
  return WriteBytes(Offset, kSlot, Node.Entry.data());
}

// Writes the changed FAT sectors to the disk, then the free-count sector if there is one.
EFI_STATUS FatVolume::Flush() {
  if (ReadOnly_ || DirtyFatSectors_.empty()) {
    return EFI_SUCCESS;
  }
  for (uint32_t Sector : DirtyFatSectors_) {
    uint64_t Within = uint64_t{Sector} * Layout_.SectorSize;
    if (Within >= Fat_.size()) {
      continue;
    }
    // Both copies get the sector before the next one is taken. On an error the dirty set is kept
    // whole, so another Flush writes these sectors again.
    for (uint32_t Copy = 0; Copy < Layout_.FatCount; Copy++) {
      EFI_STATUS Status = WriteBytes(Layout_.FatOffset + uint64_t{Copy} * Layout_.FatBytes + Within,
                                     Layout_.SectorSize, &Fat_[Within]);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  DirtyFatSectors_.clear();
  if (Layout_.InfoSector != 0) {
    std::vector<uint8_t> Info(Layout_.SectorSize);
    uint64_t Offset = uint64_t{Layout_.InfoSector} * Layout_.SectorSize;
    EFI_STATUS Status = ReadBytes(Offset, Info.size(), Info.data());
    // The two signatures must match before the sector is touched, so a sector holding something
    // else is left alone.
    if (!EFI_ERROR(Status) && Get32(&Info[0]) == kInfoLead && Get32(&Info[484]) == kInfoStruct) {
      Put32(&Info[488], FreeCount_);
      Put32(&Info[492], NextFree_);
      Status = WriteBytes(Offset, Info.size(), Info.data());
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

uint64_t FatVolume::FreeBytes() const { return uint64_t{FreeCount_} * Layout_.ClusterSize; }

// The label is the 11-byte name of the root entry marked as volume ID, without its padding. A
// volume without one, or a root that cannot be read, gives an empty string.
std::u16string FatVolume::Label() {
  std::vector<uint8_t> Bytes;
  if (!EFI_ERROR(DirectoryBytes(*Root_, &Bytes))) {
    for (size_t Offset = 0; Offset < Bytes.size() && Bytes[Offset] != 0; Offset += kSlot) {
      if (Bytes[Offset] != kFreeSlot && (Bytes[Offset + 11] & 0x3F) != kLongName &&
          (Bytes[Offset + 11] & kFatVolumeId) != 0) {
        std::u16string Label(Bytes.begin() + Offset, Bytes.begin() + Offset + 11);
        while (!Label.empty() && Label.back() == u' ') {
          Label.pop_back();
        }
        return Label;
      }
    }
  }
  return u"";
}

}  // namespace kest::storage
