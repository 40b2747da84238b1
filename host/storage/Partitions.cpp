// The partition stand-in: GPT and MBR partition tables read through block I/O, one child
// handle per partition.
#include "host/storage/Partitions.h"

#include <algorithm>
#include <cstring>

#include "IndustryStandard/Gpt.h"
#include "IndustryStandard/Mbr.h"
#include "host/dxe/DevicePathBytes.h"
#include "host/runtime/Crc32.h"

namespace kest::storage {

using dxe::MakeNode;

namespace {

// Reads the partition table of a whole disk through its block I/O and publishes one child for each
// partition it believes. FindPartitions looks at block 0 and passes the disk to the GPT or the MBR
// reader; both return device-path nodes with extents in the disk's blocks, or an empty list when
// the table is refused. Start turns each node into a Child, which shifts block numbers by the
// partition's start and forwards them to the disk. The controller must be opened through Bus_
// before children are added, and Started is called last to settle the result.
constexpr dxe::DriverBindingInfo kBinding = {SIGNATURE_32('h', 'p', 'r', 't'), 0x10, "partition"};
// Larger entry arrays than this are taken as corrupt rather than read.
constexpr UINT64 kMaxEntryArrayBytes = 16ull << 20;
// Handled in MbrPartitions like the other two extended types: its extent takes part in the overlap
// check, then the entry is dropped.
constexpr UINT8 kExtendedLinuxPartition = 0x85;

// Block I/O moves whole blocks only, so the length is rounded up and Data can end up longer than
// Bytes: 1000 bytes on 512-byte blocks become (1000 + 511) / 512 = 2 blocks, or 1024 bytes.
// Callers that checksum the data must use their own length, not Data's size. The block size must
// not be zero, which FindPartitions checks before the first read.
bool ReadBlocks(EFI_BLOCK_IO_PROTOCOL *Disk, EFI_LBA Lba, UINT64 Bytes, std::vector<UINT8> *Data) {
  const UINT64 BlockSize = Disk->Media->BlockSize;
  Data->assign((Bytes + BlockSize - 1) / BlockSize * BlockSize, 0);
  return !EFI_ERROR(Disk->ReadBlocks(Disk, Disk->Media->MediaId, Lba, Data->size(), Data->data()));
}

// MBR records hold their numbers as little-endian byte arrays, so they are put together byte by
// byte: 00 08 00 00 gives 0x800, block 2048. Each byte is widened before the shift so that a top
// byte of 0x80 or more does not reach the sign bit of an int.
UINT32 Le32(const UINT8 Bytes[4]) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

bool SameGuidBytes(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// Whether any two partitions share a block: writes to one would land in the other.
bool AnyOverlap(std::vector<FoundPartition> Partitions) {
  // The list is passed by value, so sorting it leaves the caller's table order alone.
  std::sort(Partitions.begin(), Partitions.end(), [](const auto &First, const auto &Second) {
    return First.Node.PartitionStart < Second.Node.PartitionStart;
  });
  for (size_t Index = 1; Index < Partitions.size(); Index++) {
    const HARDDRIVE_DEVICE_PATH &Before = Partitions[Index - 1].Node;
    // Once sorted, neighbours are enough: if a partition reaches into a later one, it also reaches
    // into the one right after it. Subtracting the starts cannot go below zero here and avoids the
    // overflow that start plus size could have. With a start of 100 and a size of 50, a next start
    // of 149 overlaps (49 < 50) and 150 does not.
    if (Partitions[Index].Node.PartitionStart - Before.PartitionStart < Before.PartitionSize) {
      return true;
    }
  }
  return false;
}

// The header at Lba when it and its entry array are intact (UEFI 2.10, 5.3.2).
bool ReadGptHeader(EFI_BLOCK_IO_PROTOCOL *Disk, EFI_LBA Lba, EFI_PARTITION_TABLE_HEADER *Header,
                   std::vector<UINT8> *Entries) {
  const EFI_BLOCK_IO_MEDIA &Media = *Disk->Media;
  std::vector<UINT8> Block;
  if (!ReadBlocks(Disk, Lba, Media.BlockSize, &Block)) {
    return false;
  }
  std::memcpy(Header, Block.data(), sizeof(*Header));
  // HeaderSize is bounded by the block size before it is used as the length of the checksum, which
  // would otherwise read past Block.
  if (Header->Header.Signature != EFI_PTAB_HEADER_ID ||
      Header->Header.HeaderSize < sizeof(*Header) || Header->Header.HeaderSize > Media.BlockSize) {
    return false;
  }
  // The header's checksum is defined with its own field taken as zero. Only the raw block is
  // changed; the copy in Header keeps the stored value for the comparison.
  std::memset(Block.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, sizeof(UINT32));
  if (runtime::Crc32(Block.data(), Header->Header.HeaderSize) != Header->Header.CRC32) {
    return false;
  }
  const UINT32 EntrySize = Header->SizeOfPartitionEntry;
  // Both factors are 32 bits wide, so the product is formed in 64 bits to keep a huge entry count
  // from wrapping to a small size. The usual 128 entries of 128 bytes give 16384 bytes, which is
  // 32 blocks of 512 or 4 blocks of 4096.
  const UINT64 ArrayBytes = static_cast<UINT64>(Header->NumberOfPartitionEntries) * EntrySize;
  const UINT64 ArrayBlocks = (ArrayBytes + Media.BlockSize - 1) / Media.BlockSize;
  // A header must name the block it was read from, and its usable range and entry array must lie
  // on the disk. The minimum entry size lets GptPartitions copy a full EFI_PARTITION_ENTRY from
  // each slot. PartitionEntryLBA is compared with LastBlock first, so that the subtraction in the
  // last test cannot wrap.
  if (Header->MyLBA != Lba || Header->FirstUsableLBA > Header->LastUsableLBA ||
      Header->LastUsableLBA > Media.LastBlock || EntrySize < sizeof(EFI_PARTITION_ENTRY) ||
      (EntrySize & (EntrySize - 1)) != 0 || ArrayBytes > kMaxEntryArrayBytes ||
      Header->PartitionEntryLBA > Media.LastBlock ||
      ArrayBlocks > Media.LastBlock - Header->PartitionEntryLBA + 1) {
    return false;
  }
  // The checksum covers exactly ArrayBytes, without the padding ReadBlocks may have added to fill
  // the last block.
  return ReadBlocks(Disk, Header->PartitionEntryLBA, ArrayBytes, Entries) &&
         runtime::Crc32(Entries->data(), ArrayBytes) == Header->PartitionEntryArrayCRC32;
}

std::vector<FoundPartition> GptPartitions(EFI_BLOCK_IO_PROTOCOL *Disk) {
  EFI_PARTITION_TABLE_HEADER Header;
  std::vector<UINT8> Entries;
  // The backup in the last block is read only when the primary fails, and it overwrites both
  // Header and Entries. After this test the two belong together, whichever copy they came from.
  if (!ReadGptHeader(Disk, PRIMARY_PART_HEADER_LBA, &Header, &Entries) &&
      !ReadGptHeader(Disk, Disk->Media->LastBlock, &Header, &Entries)) {
    return {};
  }
  std::vector<FoundPartition> Found;
  for (UINT32 Index = 0; Index < Header.NumberOfPartitionEntries; Index++) {
    EFI_PARTITION_ENTRY Entry;
    // The step is the size the header gives, which may be larger than the structure; the extra
    // bytes of each slot are ignored. Copying also avoids reading the entry in place from a byte
    // buffer.
    std::memcpy(&Entry, Entries.data() + static_cast<UINT64>(Index) * Header.SizeOfPartitionEntry,
                sizeof(Entry));
    // A bad entry is skipped on its own and the rest of the table stays in use, unlike in
    // MbrPartitions. Refusing a start beyond the end also keeps the size computed below from
    // wrapping.
    if (SameGuidBytes(Entry.PartitionTypeGUID, gEfiPartTypeUnusedGuid) ||
        Entry.StartingLBA > Entry.EndingLBA || Entry.StartingLBA < Header.FirstUsableLBA ||
        Entry.EndingLBA > Header.LastUsableLBA) {
      continue;
    }
    FoundPartition Partition;
    Partition.Node = MakeNode<HARDDRIVE_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
    // The number follows the slot, not the count of partitions found: with slots 0 and 2 in use,
    // the partitions are 1 and 3.
    Partition.Node.PartitionNumber = Index + 1;
    Partition.Node.PartitionStart = Entry.StartingLBA;
    // EndingLBA is inclusive, so blocks 2048 to 4095 make 2048 blocks.
    Partition.Node.PartitionSize = Entry.EndingLBA - Entry.StartingLBA + 1;
    std::memcpy(Partition.Node.Signature, &Entry.UniquePartitionGUID, sizeof(EFI_GUID));
    Partition.Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Partition.Node.SignatureType = SIGNATURE_TYPE_GUID;
    Found.push_back(Partition);
  }
  // A table whose partitions overlap is refused whole, as an MBR's is.
  return AnyOverlap(Found) ? std::vector<FoundPartition>() : Found;
}

// A boot sector of a partition or a file system also ends in 0xAA55, so a record is believed
// only when every partition lies inside the disk, apart from the others, with a sane boot flag.
std::vector<FoundPartition> MbrPartitions(const MASTER_BOOT_RECORD &Mbr, EFI_LBA LastBlock) {
  std::vector<FoundPartition> Found;
  for (UINT32 Index = 0; Index < MAX_MBR_PARTITIONS; Index++) {
    const MBR_PARTITION_RECORD &Record = Mbr.Partition[Index];
    const UINT64 Start = Le32(Record.StartingLBA);
    const UINT64 Size = Le32(Record.SizeInLBA);
    // An empty slot is passed over before the other fields are checked, so leftovers in them do
    // not spoil the table.
    if (Record.OSIndicator == 0 || Size == 0) {
      continue;
    }
    // One implausible record refuses the whole table. Block 0 holds the MBR itself, so no
    // partition may start there. Testing Start against LastBlock first keeps the subtraction from
    // wrapping: with a last block of 999, a start of 900 allows at most 100 blocks.
    if ((Record.BootIndicator != 0x00 && Record.BootIndicator != 0x80) || Start == 0 ||
        Start > LastBlock || Size > LastBlock - Start + 1) {
      return {};
    }
    FoundPartition Partition;
    Partition.Node = MakeNode<HARDDRIVE_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
    Partition.Node.PartitionNumber = Index + 1;
    Partition.Node.PartitionStart = Start;
    Partition.Node.PartitionSize = Size;
    // The MBR signature is shorter than the node's Signature field and fills only its beginning.
    std::memcpy(Partition.Node.Signature, Mbr.UniqueMbrSignature, sizeof(Mbr.UniqueMbrSignature));
    Partition.Node.MBRType = MBR_TYPE_PCAT;
    Partition.Node.SignatureType = SIGNATURE_TYPE_MBR;
    Found.push_back(Partition);
  }
  if (AnyOverlap(Found)) {
    return {};
  }
  // Extended partitions are listed among the others' extents above but given no child.
  std::erase_if(Found, [&Mbr](const FoundPartition &Partition) {
    // Turns the partition number back into its slot, which works because numbers are given as slot
    // plus one even when slots are empty.
    UINT8 Type = Mbr.Partition[Partition.Node.PartitionNumber - 1].OSIndicator;
    return Type == EXTENDED_DOS_PARTITION || Type == EXTENDED_WINDOWS_PARTITION ||
           Type == kExtendedLinuxPartition;
  });
  return Found;
}

}  // namespace

std::vector<FoundPartition> FindPartitions(EFI_BLOCK_IO_PROTOCOL *Disk) {
  const EFI_BLOCK_IO_MEDIA &Media = *Disk->Media;
  // Refusing logical partitions keeps the search from descending into a partition's own boot
  // sector. The block-size test guarantees that block 0 covers the MBR copied below and that
  // ReadBlocks has a nonzero divisor.
  if (!Media.MediaPresent || Media.LogicalPartition ||
      Media.BlockSize < sizeof(MASTER_BOOT_RECORD)) {
    return {};
  }
  std::vector<UINT8> Block;
  if (!ReadBlocks(Disk, 0, Media.BlockSize, &Block)) {
    return {};
  }
  MASTER_BOOT_RECORD Mbr;
  std::memcpy(&Mbr, Block.data(), sizeof(Mbr));
  if (Mbr.Signature != MBR_SIGNATURE) {
    return {};
  }
  // A protective entry in any of the four slots commits the disk to GPT. When neither GPT copy is
  // valid the result is empty, and the MBR's records are not tried instead.
  for (const MBR_PARTITION_RECORD &Record : Mbr.Partition) {
    if (Record.OSIndicator == PMBR_GPT_PARTITION) {
      return GptPartitions(Disk);
    }
  }
  return MbrPartitions(Mbr, Media.LastBlock);
}

// One partition: its block I/O over the disk's, a disk I/O over that, and its device path.
class PartitionDriver::Child final : public BlockChild {
 public:
  Child(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL *Disk, const FoundPartition &Found,
        const EFI_DEVICE_PATH_PROTOCOL *DiskPath)
      : BlockChild(MediaOf(*Disk->Media, Found), Controller, DiskPath, &Found.Node.Header),
        Disk_(Disk),
        Start_(Found.Node.PartitionStart) {}

 protected:
  EFI_STATUS ReadRaw(EFI_LBA Lba, UINTN Size, VOID *Buffer) override {
    // Lba counts from the partition's start, so block 5 of a partition at 2048 is block 2053 of
    // the disk. The media ID is taken from the disk at each call rather than remembered from
    // construction.
    return Disk_->ReadBlocks(Disk_, Disk_->Media->MediaId, Start_ + Lba, Size, Buffer);
  }
  EFI_STATUS WriteRaw(EFI_LBA Lba, UINTN Size, const VOID *Buffer) override {
    // WriteBlocks takes a pointer to non-const data, hence the cast.
    return Disk_->WriteBlocks(Disk_, Disk_->Media->MediaId, Start_ + Lba, Size,
                              const_cast<VOID *>(Buffer));
  }
  // Block I/O flushes have no range, so this flushes the whole disk, not just this partition's
  // blocks.
  EFI_STATUS FlushRaw() override { return Disk_->FlushBlocks(Disk_); }

 private:
  // Starts from a copy of the disk's media so that block size, alignment and the other properties
  // carry over, then changes what differs for a partition.
  static EFI_BLOCK_IO_MEDIA MediaOf(const EFI_BLOCK_IO_MEDIA &Disk, const FoundPartition &Found) {
    EFI_BLOCK_IO_MEDIA Media = Disk;
    // This flag makes Supported and FindPartitions turn the child away, so connecting recursively
    // does not look for partitions inside partitions.
    Media.LogicalPartition = TRUE;
    // Relative to the partition: 2048 blocks end at block 2047. Neither reader returns a size of
    // zero, so this does not wrap.
    Media.LastBlock = Found.Node.PartitionSize - 1;
    Media.LowestAlignedLba = 0;
    return Media;
  }

  EFI_BLOCK_IO_PROTOCOL *Disk_;
  EFI_LBA Start_;
};

// Bus_ takes the handle that Binding_ creates, so Binding_ must stay declared before Bus_. The
// pointer to this object is handed to the binding so that the static callbacks can get back to it.
PartitionDriver::PartitionDriver(dxe::HandleDatabase &Handles)
    : Handles_(Handles),
      Binding_(Handles_, kBinding, this, Supported, Start, Stop),
      Bus_(Handles_, Binding_.Handle(), gEfiBlockIoProtocolGuid, "a partition") {}

EFI_STATUS EFIAPI PartitionDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *This,
                                             EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  auto &Driver = dxe::DriverBindingRecord::OwnerOf<PartitionDriver>(This, kBinding);
  VOID *DevicePath = nullptr;
  // Children extend the disk's device path, so a controller without one is of no use. An open with
  // GET_PROTOCOL needs no matching close.
  if (EFI_ERROR(Driver.Handles_.OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &DevicePath,
                                             Driver.DriverHandle(), Controller,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = Driver.Bus_.Open(Controller, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Disk = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  // The partition table is not read here: a disk without one is supported too, and Start finds
  // out. The media is examined before the close, while the interface is still held.
  bool WholeDisk = Disk->Media->MediaPresent && !Disk->Media->LogicalPartition;
  // Supported must leave the controller as it found it, so that Start can open it again.
  Driver.Bus_.Close(Controller);
  return WholeDisk ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PartitionDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  auto &Driver = dxe::DriverBindingRecord::OwnerOf<PartitionDriver>(This, kBinding);
  VOID *PathInterface = nullptr;
  VOID *Interface = nullptr;
  if (EFI_ERROR(Driver.Handles_.OpenProtocol(Controller, &gEfiDevicePathProtocolGuid,
                                             &PathInterface, Driver.DriverHandle(), Controller,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = Driver.Bus_.Open(Controller, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Disk = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  const auto *DiskPath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathInterface);
  for (const FoundPartition &Partition : FindPartitions(Disk)) {
    // The child keeps the Disk pointer for its transfers, so the disk's block I/O has to outlast
    // it.
    Driver.Bus_.Add(std::make_unique<Child>(Controller, Disk, Partition, DiskPath));
  }
  return Driver.Bus_.Started(Controller);
}

EFI_STATUS EFIAPI PartitionDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  auto &Driver = dxe::DriverBindingRecord::OwnerOf<PartitionDriver>(This, kBinding);
  return Driver.Bus_.Stop(Controller, NumberOfChildren, ChildHandleBuffer);
}

}  // namespace kest::storage
