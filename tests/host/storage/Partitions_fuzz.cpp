// The partition-table reader on corrupted disks: the input overwrites part of a valid GPT or
// MBR disk (its first bytes choose which and where), and the GPT checksums are made right
// again so that the field checks behind them are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IndustryStandard/Gpt.h"
#include "IndustryStandard/Mbr.h"
#include "host/runtime/Crc32.h"
#include "host/storage/Partitions.h"
#include "tests/host/storage/MemoryDisk.h"

namespace {

// Builds a 64-block disk image in memory, damages it with bytes from the input and hands it to
// FindPartitions through a MemoryDisk. The image is made anew for each input, so no run depends on
// an earlier one. Sealing has to follow the damage, since it computes the checksums from the bytes
// then on the disk. Damage may make the reader find fewer or other partitions; only one that is
// empty or reaches outside the disk counts as a failure.
constexpr size_t kBlock = 512;
constexpr size_t kBlocks = 64;
constexpr uint32_t kEntries = 4;

// Copies in host byte order, which matches the on-disk format only on a little-endian host. memcpy
// also allows unaligned offsets such as 446 + 8 = 454.
void Put32(std::vector<uint8_t> *Disk, size_t Offset, uint32_t Value) {
  std::memcpy(Disk->data() + Offset, &Value, 4);
}

// The header at Lba with its entry array at EntriesLba, checksums included.
void Seal(std::vector<uint8_t> *Disk, uint64_t Lba, uint64_t EntriesLba, uint64_t AlternateLba) {
  EFI_PARTITION_TABLE_HEADER Header = {};
  std::memcpy(&Header, Disk->data() + Lba * kBlock, sizeof(Header));
  // These three fields are overwritten, so damage to them does not survive sealing; damage to the
  // other fields, such as the usable range or entry count, does.
  Header.MyLBA = Lba;
  Header.AlternateLBA = AlternateLba;
  Header.PartitionEntryLBA = EntriesLba;
  Header.PartitionEntryArrayCRC32 =
      kest::runtime::Crc32(Disk->data() + EntriesLba * kBlock, kEntries * 128);
  // The header checksum is taken with its own field zero and after the entry checksum, which it
  // covers.
  Header.Header.CRC32 = 0;
  std::memcpy(Disk->data() + Lba * kBlock, &Header, sizeof(Header));
  Header.Header.CRC32 = kest::runtime::Crc32(Disk->data() + Lba * kBlock, sizeof(Header));
  std::memcpy(Disk->data() + Lba * kBlock, &Header, sizeof(Header));
}

std::vector<uint8_t> GptDisk() {
  std::vector<uint8_t> Disk(kBlocks * kBlock, 0);
  Disk[446 + 4] = PMBR_GPT_PARTITION;
  Put32(&Disk, 446 + 8, 1);
  Put32(&Disk, 446 + 12, kBlocks - 1);
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  EFI_PARTITION_TABLE_HEADER Header = {};
  Header.Header.Signature = EFI_PTAB_HEADER_ID;
  Header.Header.Revision = EFI_GPT_REVISION;
  Header.Header.HeaderSize = sizeof(Header);
  Header.FirstUsableLBA = 3;
  Header.LastUsableLBA = kBlocks - 3;
  Header.NumberOfPartitionEntries = kEntries;
  Header.SizeOfPartitionEntry = 128;
  std::memcpy(Disk.data() + kBlock, &Header, sizeof(Header));
  std::memcpy(Disk.data() + (kBlocks - 1) * kBlock, &Header, sizeof(Header));
  for (uint32_t Index = 0; Index < 2; Index++) {
    EFI_PARTITION_ENTRY Entry = {};
    Entry.PartitionTypeGUID = gEfiPartTypeSystemPartGuid;
    Entry.UniquePartitionGUID.Data1 = Index + 1;
    // The partitions cover blocks 3 to 22 and 23 to 42, inside the usable range of 3 to 61.
    Entry.StartingLBA = 3 + Index * 20;
    Entry.EndingLBA = 3 + Index * 20 + 19;
    for (uint64_t Lba : {uint64_t{2}, uint64_t{kBlocks - 2}}) {
      std::memcpy(Disk.data() + Lba * kBlock + Index * 128, &Entry, sizeof(Entry));
    }
  }
  // Both header copies are identical until here; sealing gives each its own position and its
  // partner's.
  Seal(&Disk, 1, 2, kBlocks - 1);
  Seal(&Disk, kBlocks - 1, kBlocks - 2, 1);
  return Disk;
}

std::vector<uint8_t> MbrDisk() {
  std::vector<uint8_t> Disk(kBlocks * kBlock, 0);
  for (uint32_t Index = 0; Index < 3; Index++) {
    Disk[446 + Index * 16 + 4] = Index == 2 ? EXTENDED_DOS_PARTITION : 0x0C;
    // Starts are 1, 21 and 41, so the three partitions adjoin without overlapping.
    Put32(&Disk, 446 + Index * 16 + 8, 1 + Index * 20);
    Put32(&Disk, 446 + Index * 16 + 12, 20);
  }
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  return Disk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) {
    return 0;
  }
  bool Gpt = (Data[0] & 1) != 0;
  std::vector<uint8_t> Disk = Gpt ? GptDisk() : MbrDisk();
  // Wraps into the disk: bytes 0x00 and 0x82 give 33280 % 32768 = 512, the primary GPT header.
  // Count then cuts off input that would run past the end.
  size_t Offset = (size_t(Data[1]) | (size_t(Data[2]) << 8)) % Disk.size();
  size_t Count = std::min(Size - 3, Disk.size() - Offset);
  std::memcpy(Disk.data() + Offset, Data + 3, Count);
  if (Gpt && (Data[0] & 2) != 0) {
    // Only the primary header is sealed again; the backup keeps any damage.
    Seal(&Disk, 1, 2, kBlocks - 1);
  }
  kest::storage::test::MemoryDisk Device(std::move(Disk));
  for (const kest::storage::FoundPartition &Found :
       kest::storage::FindPartitions(Device.BlockIo())) {
    uint64_t Start = Found.Node.PartitionStart;
    uint64_t Blocks = Found.Node.PartitionSize;
    // Comparing with the blocks left avoids overflow in Start + Blocks, and testing Start first
    // keeps the subtraction from wrapping. With Start 23, at most 63 - 23 + 1 = 41 blocks pass.
    if (Blocks == 0 || Start > Device.Media().LastBlock ||
        Blocks > Device.Media().LastBlock - Start + 1) {
      __builtin_trap();  // every partition found lies inside the disk
    }
  }
  return 0;
}
