// Disks over image files, disk I/O over block I/O, and the partitions found on images that
// sgdisk, sfdisk and mkfs.fat make at test time; mtools reads back what was written through a
// partition. The platform test checks the handles and device path texts a machine shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "IndustryStandard/Gpt.h"
#include "Protocol/SimpleFileSystem.h"
#include "host/dxe/DevicePathBytes.h"
#include "host/dxe/Platform.h"
#include "host/runtime/Crc32.h"
#include "host/storage/DiskIo.h"
#include "host/storage/ImageDisk.h"
#include "host/storage/Partitions.h"
#include "host/storage/PlatformStorage.h"
#include "host/text/DevicePathToText.h"
#include "tests/host/storage/MemoryDisk.h"
#include "tests/host/storage/StorageFixture.h"

namespace {

using kest::storage::DiskIo;
using kest::storage::FindPartitions;
using kest::storage::FoundPartition;
using kest::storage::ImageDisk;
using kest::storage::test::ReadHostFile;
using kest::storage::test::TemporaryDirectory;
using kest::storage::test::WriteHostFile;

// Sector numbers in this test are multiplied by this to get byte offsets into an image: partition
// 1, at sector 2048, starts at byte 1048576.
constexpr UINT64 kSector = 512;
constexpr UINT64 kDiskSectors = 16384;  // 8 MiB
// The text is what sgdisk is given and what device path text shows; the value below is what a
// partition's device path node carries. The two must be changed together.
constexpr char kGuid1[] = "11111111-2222-3333-4455-66778899AABB";
constexpr EFI_GUID kGuid1Value = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr char kGuid2[] = "C0FFEE00-1234-5678-9ABC-DEF012345678";
constexpr EFI_GUID kGuid2Value = {
    0xC0FFEE00, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// Runs a tool of the setup script's packages; its output is kept for the failure message.
std::string RunTool(const std::string &Command, int *Status = nullptr) {
  // The trailing 2>&1 sends the tool's error text into the same pipe, so a failure message can
  // show why the tool refused.
  std::string Full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1";
  FILE *Pipe = popen(Full.c_str(), "r");
  std::string Output;
  char Chunk[512];
  // A line longer than the chunk arrives in pieces that are joined again. A pipe that did not open
  // skips the loop and leaves the output empty.
  while (Pipe != nullptr && fgets(Chunk, sizeof(Chunk), Pipe) != nullptr) {
    Output += Chunk;
  }
  // pclose waits for the command to end, so its changes to an image are made before the caller
  // goes on. The result is a wait status rather than a plain exit code, but zero still means
  // success.
  int Result = Pipe == nullptr ? -1 : pclose(Pipe);
  if (Status != nullptr) {
    *Status = Result;
  } else {
    // This check is not fatal: the output is returned even after a failed command. A caller that
    // passes Status takes over the check itself.
    EXPECT_EQ(Result, 0) << Command << "\n" << Output;
  }
  return Output;
}

// Creates the file empty, then grows it to Sectors * 512 bytes; the added range reads as zeros. An
// existing file of that name is emptied first, so no old content remains.
std::filesystem::path BlankImage(const TemporaryDirectory &Dir, const char *Name,
                                 UINT64 Sectors = kDiskSectors) {
  std::filesystem::path Path = Dir / Name;
  std::ofstream(Path, std::ios::binary).close();
  std::filesystem::resize_file(Path, Sectors * kSector);
  return Path;
}

// sgdisk takes a second for each table it writes, so the table is made once and copied.
std::filesystem::path GptImage(const TemporaryDirectory &Dir) {
  // Cache has to be initialised before Made, whose initialiser writes into it. Both are static, so
  // the directory lasts until the program ends and later tests can copy from it.
  static TemporaryDirectory Cache;
  static std::filesystem::path Made = [] {
    std::filesystem::path Path = BlankImage(Cache, "gpt.img");
    // The ends given to sgdisk are inclusive: 2048 to 6143 and 6144 to 10239 are 4096 sectors
    // each, with no gap between them. The tests rely on these numbers and on the two GUIDs.
    RunTool("sgdisk -o -n 1:2048:6143 -t 1:ef00 -u 1:" + std::string(kGuid1) +
            " -n 2:6144:10239 -t 2:8300 -u 2:" + kGuid2 + " " + Path.string());
    return Path;
  }();
  std::filesystem::path Path = Dir / "gpt.img";
  // copy_file throws if the target exists, so this can be called once for each directory. A test
  // may alter its copy without touching the cached image.
  std::filesystem::copy_file(Made, Path);
  return Path;
}

// Makes two plain primary partitions, at sectors 2048 to 6143 and 6144 to 8191, then an extended
// one at 8192 to 12287 with a logical partition inside it at 8200. The label-id is the disk
// signature expected in each partition's node.
std::filesystem::path MbrImage(const TemporaryDirectory &Dir) {
  std::filesystem::path Path = BlankImage(Dir, "mbr.img");
  RunTool(
      "printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=4096, type=c, bootable\\n"
      "start=6144, size=2048, type=83\\nstart=8192, size=4096, type=5\\nstart=8200, size=1000, type=83\\n' | "
      "sfdisk " +
      Path.string());
  return Path;
}

// The caller owns the disk. In FindPartitions(OpenDisk(Path)->BlockIo()) the temporary lives to
// the end of the full expression, so it outlasts the search and is gone before the next statement
// changes the image.
std::unique_ptr<ImageDisk> OpenDisk(const std::filesystem::path &Path, bool ReadOnly = false) {
  std::string Error;
  auto Disk = ImageDisk::Open(Path, ReadOnly, &Error);
  EXPECT_NE(Disk, nullptr) << Error;
  return Disk;
}

// Compares a found partition's hard drive node field by field. Start and Size are in blocks. The
// expected signature type is derived from MbrType, so a caller does not pass it separately.
void ExpectPartition(const FoundPartition &Found, UINT32 Number, UINT64 Start, UINT64 Size,
                     const void *Signature, size_t SignatureSize, UINT8 MbrType) {
  const HARDDRIVE_DEVICE_PATH &Node = Found.Node;
  // Copies: the packed fields cannot be bound to references.
  UINT8 Type = Node.Header.Type, SubType = Node.Header.SubType, Length = Node.Header.Length[0];
  UINT32 FoundNumber = Node.PartitionNumber;
  UINT64 FoundStart = Node.PartitionStart, FoundSize = Node.PartitionSize;
  UINT8 FoundMbrType = Node.MBRType, FoundSignatureType = Node.SignatureType;
  EXPECT_EQ(Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(SubType, MEDIA_HARDDRIVE_DP);
  EXPECT_EQ(Length, sizeof(HARDDRIVE_DEVICE_PATH));
  EXPECT_EQ(FoundNumber, Number);
  EXPECT_EQ(FoundStart, Start) << "partition " << Number;
  EXPECT_EQ(FoundSize, Size) << "partition " << Number;
  // The node's signature field has 16 bytes. A 4-byte MBR signature is padded with twelve zeros
  // here, so the comparison also requires the unused bytes to be zero. SignatureSize must not
  // exceed 16.
  UINT8 Expected[16] = {};
  std::memcpy(Expected, Signature, SignatureSize);
  EXPECT_EQ(std::memcmp(Node.Signature, Expected, sizeof(Expected)), 0) << "partition " << Number;
  EXPECT_EQ(FoundMbrType, MbrType);
  EXPECT_EQ(FoundSignatureType,
            MbrType == MBR_TYPE_PCAT ? SIGNATURE_TYPE_MBR : SIGNATURE_TYPE_GUID);
}

// Opening for both input and output keeps the rest of the file; output alone would truncate it.
// The stream is flushed and closed on return, so a disk opened afterwards sees the change. Bytes
// is written by its length, so zero bytes inside it count.
void Patch(const std::filesystem::path &Path, UINT64 Offset, const std::string &Bytes) {
  std::fstream Stream(Path, std::ios::binary | std::ios::in | std::ios::out);
  Stream.seekp(static_cast<std::streamoff>(Offset));
  Stream.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Inverts the byte at Offset: a change whatever the byte held (a checksum of a random GUID).
void Flip(const std::filesystem::path &Path, UINT64 Offset) {
  std::fstream Stream(Path, std::ios::binary | std::ios::in | std::ios::out);
  Stream.seekg(static_cast<std::streamoff>(Offset));
  char Byte = 0;
  Stream.read(&Byte, 1);
  Patch(Path, Offset, std::string(1, static_cast<char>(~Byte)));
}

// The block and disk I/O tests read the whole image back, one of them after each write, so they
// use a smaller disk.
constexpr UINT64 kSmallSectors = 2048;  // 1 MiB

TEST(ImageDisk, BlockIoChecksEveryRequestInItsOrder) {
  // Hides the file-wide constant of the same name, so the expressions below refer to 2048 sectors,
  // the last one being 2047.
  constexpr UINT64 kDiskSectors = kSmallSectors;
  TemporaryDirectory Dir;
  std::filesystem::path Path = BlankImage(Dir, "disk.img", kDiskSectors);
  auto Disk = OpenDisk(Path);
  EFI_BLOCK_IO_PROTOCOL *Io = Disk->BlockIo();
  ASSERT_EQ(Io->Revision, EFI_BLOCK_IO_PROTOCOL_REVISION3);
  EXPECT_EQ(Io->Media->BlockSize, kSector);
  EXPECT_EQ(Io->Media->LastBlock, kDiskSectors - 1);
  EXPECT_FALSE(Io->Media->LogicalPartition);
  EXPECT_FALSE(Io->Media->ReadOnly);
  // The image is all zeros, so any 0xA5 found in it later must have come from this buffer. Four
  // blocks cover the largest request in the table.
  std::vector<UINT8> Buffer(4 * kSector, 0xA5);
  struct Row {
    const char *What;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    bool Null;
    EFI_STATUS Expected;
  };
  // Each refused row breaks one rule, so its status can be traced to that rule. With 2048 sectors,
  // a start of 2045 and four blocks would end at 2049, one too many. The wrapping row starts at
  // 2^64 - 2, where adding four gives 2: a check that only compares the sum with the disk size
  // would let it through.
  const Row Rows[] = {
      {"the last block", 0, kDiskSectors - 1, kSector, false, EFI_SUCCESS},
      {"nothing, with no buffer", 0, 0, 0, true, EFI_SUCCESS},
      {"another media", 1, 0, kSector, false, EFI_MEDIA_CHANGED},
      {"no buffer", 0, 0, kSector, true, EFI_INVALID_PARAMETER},
      {"part of a block", 0, 0, kSector + 1, false, EFI_BAD_BUFFER_SIZE},
      {"past the last block", 0, kDiskSectors, kSector, false, EFI_INVALID_PARAMETER},
      {"running past the end", 0, kDiskSectors - 3, 4 * kSector, false, EFI_INVALID_PARAMETER},
      {"an address that wraps", 0, ~0ull - 1, 4 * kSector, false, EFI_INVALID_PARAMETER},
  };
  for (const Row &Case : Rows) {
    // The write goes first, so the read of the last block returns the same 0xA5 bytes and the
    // buffer stays filled for the rows after it.
    VOID *Data = Case.Null ? nullptr : Buffer.data();
    EXPECT_EQ(Io->WriteBlocks(Io, Case.MediaId, Case.Lba, Case.Size, Data), Case.Expected)
        << "write " << Case.What;
    EXPECT_EQ(Io->ReadBlocks(Io, Case.MediaId, Case.Lba, Case.Size, Data), Case.Expected)
        << "read " << Case.What;
  }
  EXPECT_EQ(Io->FlushBlocks(Io), EFI_SUCCESS);
  EXPECT_EQ(Io->Reset(Io, FALSE), EFI_SUCCESS);
  std::string Image = ReadHostFile(Path);
  EXPECT_EQ(Image.substr((kDiskSectors - 1) * kSector), std::string(kSector, '\xA5'));
  // The first 0xA5 must be at byte 2047 * 512 = 1048064. An earlier one would mean that a refused
  // request had reached the file.
  EXPECT_EQ(Image.find('\xA5'), (kDiskSectors - 1) * kSector) << "a refused write wrote nothing";

  auto ReadOnly = OpenDisk(Path, true);
  EFI_BLOCK_IO_PROTOCOL *Ro = ReadOnly->BlockIo();
  EXPECT_TRUE(Ro->Media->ReadOnly);
  // The media, address, size and buffer are all valid, which leaves write protection as the reason
  // for the refusal. The read that follows shows that the same disk still serves reads.
  EXPECT_EQ(Ro->WriteBlocks(Ro, 0, 0, kSector, Buffer.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Ro->ReadBlocks(Ro, 0, kDiskSectors - 1, kSector, Buffer.data()), EFI_SUCCESS);

  std::string Error;
  // One byte short of a block, so the image has no whole block to offer.
  WriteHostFile(Dir / "tiny.img", std::string(511, 'x'));
  EXPECT_EQ(ImageDisk::Open(Dir / "tiny.img", false, &Error), nullptr);
  EXPECT_EQ(ImageDisk::Open(Dir / "missing.img", false, &Error), nullptr);
}

TEST(DiskIo, ByteRangesGoThroughWholeBlocks) {
  constexpr UINT64 kDiskSectors = kSmallSectors;
  TemporaryDirectory Dir;
  std::filesystem::path Path = BlankImage(Dir, "disk.img", kDiskSectors);
  std::string Pattern;
  // Since 512 * 7 is a multiple of 256, the first term alone would give every block the same
  // content. Adding the block number makes neighbouring blocks differ, so data taken from the
  // wrong one is noticed.
  for (size_t Index = 0; Index < kDiskSectors * kSector; Index++) {
    Pattern += static_cast<char>((Index * 7 + Index / 512) & 0xFF);
  }
  WriteHostFile(Path, Pattern);
  auto Disk = OpenDisk(Path);
  DiskIo Bytes(Disk->BlockIo());
  EFI_DISK_IO_PROTOCOL *Io = Bytes.Protocol();
  struct Row {
    UINT64 Offset;
    UINTN Size;
  };
  // Inside one block, across a boundary, whole blocks, past the scratch buffer, the last byte.
  const Row Rows[] = {
      {3, 10}, {510, 4}, {1024, 1024}, {100, 200000}, {kDiskSectors * kSector - 1, 1}};
  // The offsets are bytes. {510, 4} takes two bytes from block 0 and two from block 1; {100,
  // 200000} ends at byte 200099 in block 390, so it has a partial block at both ends and whole
  // ones between.
  for (const Row &Case : Rows) {
    std::string Read(Case.Size, '\0');
    ASSERT_EQ(Io->ReadDisk(Io, 0, Case.Offset, Case.Size, Read.data()), EFI_SUCCESS) << Case.Offset;
    EXPECT_EQ(Read, Pattern.substr(Case.Offset, Case.Size)) << Case.Offset;
    std::string Written(Case.Size, '\0');
    // Inverting what was read changes every byte in the range, so a byte that the write missed
    // cannot pass for a written one.
    for (size_t Index = 0; Index < Written.size(); Index++) {
      Written[Index] = static_cast<char>(~Read[Index]);
    }
    ASSERT_EQ(Io->WriteDisk(Io, 0, Case.Offset, Case.Size, Written.data()), EFI_SUCCESS)
        << Case.Offset;
    // Pattern follows the file's expected content through all the rows. Ranges overlap, as {100,
    // 200000} covers blocks changed earlier, so each row has to build on the writes before it.
    Pattern.replace(Case.Offset, Case.Size, Written);
    EXPECT_EQ(ReadHostFile(Path), Pattern) << "write at " << Case.Offset << " kept its neighbours";
  }
  char Byte = 0;
  // The first byte past the end is refused, as is a two-byte write that starts on the last byte.
  // The offset ~0 with two bytes adds up to 1 when it wraps, and must be refused as well.
  EXPECT_EQ(Io->ReadDisk(Io, 0, kDiskSectors * kSector, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->WriteDisk(Io, 0, kDiskSectors * kSector - 1, 2, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->ReadDisk(Io, 0, ~0ull, 2, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->ReadDisk(Io, 7, 0, 1, &Byte), EFI_MEDIA_CHANGED);
  // An empty request succeeds even without a buffer.
  EXPECT_EQ(Io->ReadDisk(Io, 0, 0, 0, nullptr), EFI_SUCCESS);
  auto ReadOnly = OpenDisk(Path, true);
  DiskIo RoBytes(ReadOnly->BlockIo());
  // The write covers one byte of a block, and the protection of the block device underneath must
  // still come back as the status.
  EXPECT_EQ(RoBytes.Protocol()->WriteDisk(RoBytes.Protocol(), 0, 0, 1, &Byte), EFI_WRITE_PROTECTED);
}

TEST(Partitions, GptPartitionsFromThePrimaryOrTheBackupTable) {
  TemporaryDirectory Dir;
  std::filesystem::path Path = GptImage(Dir);
  // ASSERT_EQ returns from the lambda only, which keeps the indexing below it from running on a
  // short list while the test itself goes on.
  auto Check = [](const std::vector<FoundPartition> &Found) {
    ASSERT_EQ(Found.size(), 2u);
    ExpectPartition(Found[0], 1, 2048, 4096, &kGuid1Value, sizeof(EFI_GUID),
                    MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
    ExpectPartition(Found[1], 2, 6144, 4096, &kGuid2Value, sizeof(EFI_GUID),
                    MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  };
  Check(FindPartitions(OpenDisk(Path)->BlockIo()));
  // sgdisk's own view of the same table.
  std::string Info = RunTool("sgdisk -i 2 " + Path.string());
  // An independent reading of partition 2, so that the expected numbers do not rest on the code
  // under test alone.
  EXPECT_NE(Info.find("First sector: 6144"), std::string::npos) << Info;
  EXPECT_NE(Info.find(kGuid2), std::string::npos) << Info;

  // Offset 40 is the low byte of the first entry's last block: 6143 is 0x17FF, so 0xFF becomes
  // 0x01. The primary header is still intact here, and only the checksum over the entries tells
  // that the array is bad.
  Patch(Path, 2 * kSector + 40, "\x01");  // an entry of the primary array: its checksum fails
  Check(FindPartitions(OpenDisk(Path)->BlockIo()));
  // The damage adds up from step to step: the array stays broken, now the primary header is gone
  // too, and the last step takes away the backup. The order matters because each search must still
  // have exactly the tables its check expects.
  Patch(Path, kSector, std::string(kSector, '\0'));  // the primary header itself
  Check(FindPartitions(OpenDisk(Path)->BlockIo()));
  // The backup header is in the disk's last block, and its own checksum is at byte 16 of it. With
  // both tables refused, no partition may be reported.
  Flip(Path, (kDiskSectors - 1) * kSector + 16);  // and the backup header's checksum
  EXPECT_TRUE(FindPartitions(OpenDisk(Path)->BlockIo()).empty());
}

// One field of the primary GPT changed at a time, its checksums made right again, with no
// backup to fall back on.
TEST(Partitions, GptFieldsAreCheckedOneByOne) {
  TemporaryDirectory Dir;
  std::string Image = ReadHostFile(GptImage(Dir));
  // Clears the backup header in the last sector. Otherwise a refused primary would be replaced by
  // the backup, and the rows would find two partitions whatever they changed.
  std::fill(Image.end() - kSector, Image.end(), '\0');
  constexpr size_t kHeader = kSector;
  constexpr size_t kEntry1 = 2 * kSector;
  // Width low bytes of Value are written at Offset, which relies on a little-endian host; a width
  // of 0 changes nothing. Expected is the number of partitions left: 0 when the whole table is
  // refused, 1 when only the changed entry is dropped.
  struct Row {
    const char *What;
    size_t Offset;
    UINT64 Value;
    size_t Width;
    size_t Expected;
  };
  // Many values sit just past a limit: a header size of 91 is one below the 92-byte header, and
  // 513 is one above the block. For overlaps, 6143 is the last block of partition 1 and 6144 the
  // first of partition 2, so a single shared block is enough to refuse the table.
  const Row Rows[] = {
      {"nothing changed", 0, 0, 0, 2},
      {"signature", kHeader + 0, 'X', 1, 0},
      {"header size below the header", kHeader + 12, 91, 4, 0},
      {"header size past the block", kHeader + 12, 513, 4, 0},
      {"its own address", kHeader + 24, 2, 8, 0},
      {"first usable past the last usable", kHeader + 40, kDiskSectors - 30, 8, 0},
      {"last usable past the disk", kHeader + 48, kDiskSectors, 8, 0},
      {"entry array past the disk", kHeader + 72, kDiskSectors - 1, 8, 0},
      {"entry count beyond reason", kHeader + 80, 0x7FFFFFFF, 4, 0},
      {"entry size below an entry", kHeader + 84, 64, 4, 0},
      {"entry size not 128 times a power of two", kHeader + 84, 192, 4, 0},
      {"an entry ending before it starts", kEntry1 + 40, 2047, 8, 1},
      {"an entry starting before the usable blocks", kEntry1 + 32, 1, 8, 1},
      {"an entry ending past the usable blocks", kEntry1 + 40, kDiskSectors - 1, 8, 1},
      {"an unused entry", kEntry1 + 0, 0, 8, 1},
      // Overlapping partitions would write into each other: the table is refused whole, as an
      // MBR with overlapping records is.
      {"an entry starting inside the one before", kEntry1 + 128 + 32, 6143, 8, 0},
      {"an entry ending inside the one after", kEntry1 + 40, 6144, 8, 0},
  };
  for (const Row &Case : Rows) {
    // Each row starts from a fresh copy of the good image, so no change carries over to the next.
    std::vector<UINT8> Disk(Image.size());
    std::memcpy(Disk.data(), Image.data(), Image.size());
    std::memcpy(Disk.data() + Case.Offset, &Case.Value, Case.Width);
    // Only the unused-entry row has this offset. Its eight bytes clear half of the type GUID, and
    // an entry counts as unused only when all 16 bytes are zero.
    if (Case.Offset == kEntry1) {
      std::memset(Disk.data() + kEntry1, 0, 16);
    }
    EFI_PARTITION_TABLE_HEADER Header;
    std::memcpy(&Header, Disk.data() + kHeader, sizeof(Header));
    // The array is 128 entries of 128 bytes. Its checksum is stored in the header, so it has to be
    // written before the header's own checksum is taken.
    UINT32 ArrayCrc = kest::runtime::Crc32(Disk.data() + kEntry1, 128 * 128);
    std::memcpy(
        Disk.data() + kHeader + offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryArrayCRC32),
        &ArrayCrc, 4);
    // The header checksum is defined with its own field as zero, so the field is cleared before
    // the calculation and filled in after it.
    std::memset(Disk.data() + kHeader + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
    // The size comes from the header as changed by the row. The cap keeps the sum inside the
    // header's block: a size of 513 is summed over 512 bytes.
    UINT32 HeaderCrc = kest::runtime::Crc32(Disk.data() + kHeader,
                                            std::min<UINT32>(Header.Header.HeaderSize, kSector));
    std::memcpy(Disk.data() + kHeader + offsetof(EFI_TABLE_HEADER, CRC32), &HeaderCrc, 4);
    // The device takes over the bytes, so Disk must not be used after this.
    kest::storage::test::MemoryDisk Device(std::move(Disk));
    EXPECT_EQ(FindPartitions(Device.BlockIo()).size(), Case.Expected) << Case.What;
  }
}

TEST(Partitions, MbrPrimaryPartitionsButNeitherExtendedNorFileSystemSectors) {
  TemporaryDirectory Dir;
  std::filesystem::path Path = MbrImage(Dir);
  std::vector<FoundPartition> Found = FindPartitions(OpenDisk(Path)->BlockIo());
  // The label-id 0x12345678 as it is stored on the disk, lowest byte first.
  const UINT8 Signature[] = {0x78, 0x56, 0x34, 0x12};
  // Neither the extended record nor the logical partition inside it may show up, which leaves two
  // of the four that sfdisk wrote.
  ASSERT_EQ(Found.size(), 2u) << RunTool("sfdisk -d " + Path.string());
  ExpectPartition(Found[0], 1, 2048, 4096, Signature, sizeof(Signature), MBR_TYPE_PCAT);
  ExpectPartition(Found[1], 2, 6144, 2048, Signature, sizeof(Signature), MBR_TYPE_PCAT);

  // A whole-disk FAT file system ends its boot sector in 0xAA55 too.
  std::filesystem::path Floppy = BlankImage(Dir, "floppy.img");
  RunTool("mkfs.fat " + Floppy.string());
  EXPECT_TRUE(FindPartitions(OpenDisk(Floppy)->BlockIo()).empty());
  EXPECT_TRUE(FindPartitions(OpenDisk(BlankImage(Dir, "blank.img"))->BlockIo()).empty());

  // A record whose partition runs past the disk is not believed.
  std::string Record = ReadHostFile(Path).substr(446 + 16 + 12, 4);
  // The records start at byte 446 and take 16 bytes each, with the sector count at byte 12, so
  // this is the size of partition 2. It becomes 65535 sectors on a disk of 16384. The explicit
  // length keeps the zero bytes in the string. One bad record empties the whole result, partition
  // 1 included.
  Patch(Path, 446 + 16 + 12, std::string("\xFF\xFF\x00\x00", 4));
  EXPECT_TRUE(FindPartitions(OpenDisk(Path)->BlockIo()).empty());
  // The good size goes back first, so that the next refusal can come only from the changed start.
  // Byte 8 of a record is its first sector, and 0x0800 is 2048, where partition 1 begins.
  Patch(Path, 446 + 16 + 12, Record);
  Patch(Path, 446 + 16 + 8,
        std::string("\x00\x08\x00\x00", 4));  // partition 2 starts inside partition 1
  EXPECT_TRUE(FindPartitions(OpenDisk(Path)->BlockIo()).empty());
}

class PlatformStorageTest : public testing::Test {
 protected:
  // Returns the handles in the order the boot services list them. Any failure, including no handle
  // having the protocol, gives an empty list. The buffer comes from the pool and belongs to the
  // caller, so it is freed once copied.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    std::vector<EFI_HANDLE> Handles;
    EFI_GUID Guid = Protocol;
    if (Bs->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Buffer) == EFI_SUCCESS) {
      Handles.assign(Buffer, Buffer + Count);
      EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
    }
    return Handles;
  }
  // T must be the interface type that belongs to the protocol's GUID, because the cast is not
  // checked. A failed lookup is recorded as a test failure, but the call still returns.
  template <class T>
  T *Get(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&Protocol), &Interface),
              EFI_SUCCESS);
    return static_cast<T *>(Interface);
  }
  // Each 16-bit character is narrowed to one byte, which is enough for the ASCII paths compared
  // here.
  std::string PathText(EFI_HANDLE Handle) {
    std::optional<std::u16string> Text = kest::text::DevicePathText(
        Get<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid), FALSE, FALSE);
    return Text ? std::string(Text->begin(), Text->end()) : "(malformed)";
  }

  // The order of these members matters: Bs is read from Host, so Host comes first, and Dir is
  // destroyed last, after the platform that may use files in it.
  TemporaryDirectory Dir;
  kest::dxe::Platform Host;
  EFI_BOOT_SERVICES *Bs = Host.SystemTable()->BootServices;
};

TEST_F(PlatformStorageTest, VolumesAndDisksAppearAsDrivesWithTheirPartitions) {
  std::filesystem::path Image = GptImage(Dir);
  std::filesystem::create_directory(Dir / "volume");
  // Filled inside the block below and checked after it, since the storage and its handles are gone
  // by then.
  std::vector<std::string> Paths;
  {
    // Lives only in this inner block, so that its destructor has run when the checks after the
    // block look for leftover handles.
    kest::storage::PlatformStorage Storage(Host);
    std::string Error;
    EFI_HANDLE Volume = Storage.AddVolume(Dir / "volume", &Error);
    ASSERT_NE(Volume, nullptr) << Error;
    EFI_HANDLE Disk = Storage.AddDisk(Image, &Error);
    ASSERT_NE(Disk, nullptr) << Error;
    EXPECT_EQ(Storage.AddDisk(Dir / "missing.img", &Error), nullptr);
    EXPECT_EQ(Storage.AddVolume(Dir / "missing", &Error), nullptr);

    EXPECT_EQ(HandlesWith(gEfiSimpleFileSystemProtocolGuid), std::vector<EFI_HANDLE>{Volume});
    // The shell finds a file system from a path to a file on it, and opens the file from its root.
    WriteHostFile(Dir / "volume" / "startup.nsh", "echo hi");
    auto *VolumePath = Get<EFI_DEVICE_PATH_PROTOCOL>(Volume, gEfiDevicePathProtocolGuid);
    // Builds a full path by hand: the volume's own nodes, then one file path node, then the end
    // node.
    std::vector<UINT8> FilePath = kest::dxe::PathNodes(VolumePath);
    std::u16string Name = u"\\startup.nsh";
    auto Node = kest::dxe::MakeNode<FILEPATH_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
    // The length covers the 4-byte node header and the name with its terminator: 4 + 13 * 2 = 30.
    // That fits in the low length byte, so the high one is written as 0.
    UINT16 NodeSize = static_cast<UINT16>(SIZE_OF_FILEPATH_DEVICE_PATH + (Name.size() + 1) * 2);
    FilePath.insert(FilePath.end(),
                    {Node.Header.Type, Node.Header.SubType, static_cast<UINT8>(NodeSize), 0});
    const auto *NameBytes = reinterpret_cast<const UINT8 *>(Name.c_str());
    FilePath.insert(FilePath.end(), NameBytes, NameBytes + (Name.size() + 1) * 2);
    kest::dxe::AppendEnd(&FilePath);
    // LocateDevicePath moves this pointer past the part that the volume's path matches, leaving it
    // at the file node. It points into FilePath, which must not grow while it is in use.
    auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data());
    EFI_HANDLE Found = nullptr;
    ASSERT_EQ(Bs->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid),
                                   &Remaining, &Found),
              EFI_SUCCESS);
    EXPECT_EQ(Found, Volume);
    EXPECT_EQ(Remaining->SubType, MEDIA_FILEPATH_DP);
    auto *FileSystem =
        Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Volume, gEfiSimpleFileSystemProtocolGuid);
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_FILE_PROTOCOL *File = nullptr;
    ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
    // Skips the 4-byte node header to reach the name, which ends in a zero character because the
    // terminator was copied with it.
    ASSERT_EQ(Root->Open(Root, &File,
                         reinterpret_cast<CHAR16 *>(reinterpret_cast<UINT8 *>(Remaining) + 4),
                         EFI_FILE_MODE_READ, 0),
              EFI_SUCCESS);
    char Text[16] = {};
    // In and out: the room in the buffer before the read, the bytes actually read after it, 7
    // here.
    UINTN Size = sizeof(Text);
    EXPECT_EQ(File->Read(File, &Size, Text), EFI_SUCCESS);
    EXPECT_EQ(std::string(Text, Size), "echo hi");
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
    std::vector<EFI_HANDLE> Blocks = HandlesWith(gEfiBlockIoProtocolGuid);
    // The disk and its two partitions; the volume offers no block I/O. The checks below depend on
    // the order: the disk first, then the partitions by number.
    ASSERT_EQ(Blocks.size(), 3u);
    EXPECT_EQ(HandlesWith(gEfiDiskIoProtocolGuid), Blocks);
    for (EFI_HANDLE Handle : {Volume, Blocks[0], Blocks[1], Blocks[2]}) {
      Paths.push_back(PathText(Handle));
    }
    EXPECT_EQ(Blocks[0], Disk);
    EXPECT_TRUE(
        Get<EFI_BLOCK_IO_PROTOCOL>(Blocks[1], gEfiBlockIoProtocolGuid)->Media->LogicalPartition);
    // A partition counts its blocks from its own start, so 4096 blocks end at 4095, wherever it
    // lies on the disk.
    EXPECT_EQ(Get<EFI_BLOCK_IO_PROTOCOL>(Blocks[2], gEfiBlockIoProtocolGuid)->Media->LastBlock,
              4095u);

    // The partitions are the disk's children: disconnecting the disk removes them.
    EXPECT_EQ(Bs->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(HandlesWith(gEfiBlockIoProtocolGuid), std::vector<EFI_HANDLE>{Disk});
    // Connecting again has to find both partitions anew, which shows that the disconnect left the
    // disk usable.
    EXPECT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    EXPECT_EQ(HandlesWith(gEfiBlockIoProtocolGuid).size(), 3u);
  }
  EXPECT_TRUE(HandlesWith(gEfiBlockIoProtocolGuid).empty()) << "the storage removes what it added";
  EXPECT_TRUE(HandlesWith(gEfiSimpleFileSystemProtocolGuid).empty());
  ASSERT_EQ(Paths.size(), 4u);
  // A search from the right limited to position 0 is a prefix test. The volume's signature and the
  // rest of its node are left open, while the disk's paths below are compared whole.
  EXPECT_EQ(Paths[0].rfind("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x", 0), 0u)
      << Paths[0];
  EXPECT_EQ(Paths[1], "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)");
  // Start and size are in hexadecimal blocks: 0x800 is 2048, 0x1800 is 6144 and 0x1000 is 4096.
  EXPECT_EQ(Paths[2], Paths[1] + "/HD(1,GPT," + kGuid1 + ",0x800,0x1000)");
  EXPECT_EQ(Paths[3], Paths[1] + "/HD(2,GPT," + kGuid2 + ",0x1800,0x1000)");
}

TEST_F(PlatformStorageTest, WritesThroughAPartitionLandInItsFileSystem) {
  std::filesystem::path Image = GptImage(Dir);
  // mtools takes the partition's start in bytes after "@@", 1048576 here, while mkfs.fat below
  // takes the same start in sectors.
  const std::string Offset = std::to_string(2048 * kSector);
  // The last argument counts blocks of 1 KiB, so 2048 of them make 2 MiB, exactly the 4096 sectors
  // of partition 1.
  RunTool("mkfs.fat --offset 2048 -n KESTPART " + Image.string() + " 2048");
  WriteHostFile(Dir / "hello.txt", "original text of the file");
  RunTool("mcopy -i " + Image.string() + "@@" + Offset + " " + (Dir / "hello.txt").string() +
          " ::HELLO.TXT");

  kest::storage::PlatformStorage Storage(Host);
  std::string Error;
  ASSERT_NE(Storage.AddDisk(Image, &Error), nullptr) << Error;
  std::vector<EFI_HANDLE> Blocks = HandlesWith(gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Blocks.size(), 3u);
  auto *Partition = Get<EFI_BLOCK_IO_PROTOCOL>(Blocks[1], gEfiBlockIoProtocolGuid);
  std::vector<UINT8> Whole((Partition->Media->LastBlock + 1) * kSector);
  ASSERT_EQ(
      Partition->ReadBlocks(Partition, Partition->Media->MediaId, 0, Whole.size(), Whole.data()),
      EFI_SUCCESS);
  // On a file system this small, the volume label is at byte 43 of the boot sector. Finding it
  // there shows that the partition's block 0 is sector 2048 of the disk.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Whole.data()) + 43, 8), "KESTPART")
      << "its boot sector is block 0";
  // The same length from block 1 ends one block past the partition. The disk goes on there with
  // partition 2, so the limit has to be the partition's own.
  EXPECT_EQ(
      Partition->ReadBlocks(Partition, Partition->Media->MediaId, 1, Whole.size(), Whole.data()),
      EFI_INVALID_PARAMETER)
      << "a partition ends where it ends";
  ASSERT_EQ(
      Partition->ReadBlocks(Partition, Partition->Media->MediaId, 0, Whole.size(), Whole.data()),
      EFI_SUCCESS);
  std::string Content(reinterpret_cast<char *>(Whole.data()), Whole.size());
  // The file's position is found by searching the raw partition, which makes At a byte offset from
  // the partition's start, as the disk I/O below expects.
  size_t At = Content.find("original text");
  ASSERT_NE(At, std::string::npos);

  auto *Bytes = Get<EFI_DISK_IO_PROTOCOL>(Blocks[1], gEfiDiskIoProtocolGuid);
  // As long as the word "original" that it replaces, so the file's size in the directory stays
  // right and the rest of the text is kept.
  std::string Changed = "modified";
  ASSERT_EQ(Bytes->WriteDisk(Bytes, Partition->Media->MediaId, At, Changed.size(), Changed.data()),
            EFI_SUCCESS);
  // mtools runs as a separate process and reads the image file, so the write must have reached the
  // file first.
  ASSERT_EQ(Partition->FlushBlocks(Partition), EFI_SUCCESS);
  EXPECT_EQ(RunTool("mtype -i " + Image.string() + "@@" + Offset + " ::HELLO.TXT"),
            "modified text of the file");
  std::string Label = RunTool("mlabel -s -i " + Image.string() + "@@" + Offset + " ::");
  EXPECT_NE(Label.find("KESTPART"), std::string::npos) << Label;
  EXPECT_NE(RunTool("sgdisk -v " + Image.string()).find("No problems found"), std::string::npos)
      << "the partition table is untouched";
}

// A partition whose block I/O someone else holds cannot be stopped: it stays the disk's child,
// so that the disk's next disconnect, once it is let go, still finds it and removes it.
TEST_F(PlatformStorageTest, APartitionThatCannotBeStoppedStaysTheDisksChild) {
  kest::storage::PlatformStorage Storage(Host);
  std::string Error;
  EFI_HANDLE Disk = Storage.AddDisk(GptImage(Dir), &Error);
  ASSERT_NE(Disk, nullptr) << Error;
  std::vector<EFI_HANDLE> Blocks = HandlesWith(gEfiBlockIoProtocolGuid);
  ASSERT_EQ(Blocks.size(), 3u);
  EFI_HANDLE Held = Blocks[1];
  EFI_GUID Blocker = {0x6b657374, 0x6865, 0x6c64, {0x62, 0x6c, 0x6f, 0x63, 0x6b, 0x65, 0x72, 0}};
  // Installing on a null handle creates a new one. It carries nothing but the test's own protocol
  // and serves as the agent and the controller that hold the partition.
  EFI_HANDLE Holder = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Holder, &Blocker, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  VOID *Interface = nullptr;
  // An open made for a child controller is not given up when drivers are disconnected. It lasts
  // until CloseProtocol is called with the same agent and controller, and until then the block I/O
  // cannot be uninstalled.
  ASSERT_EQ(Bs->OpenProtocol(Held, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), &Interface,
                             Holder, Holder, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  // The partition driver, from its open record on the disk.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(Disk, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid),
                                        &Opens, &Count),
            EFI_SUCCESS);
  EFI_HANDLE Driver = nullptr;
  // At most one driver can have the protocol open this way, so at most one entry matches. The
  // handle is copied out before the list is freed.
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Opens[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Driver = Opens[Index].AgentHandle;
    }
  }
  ASSERT_EQ(Bs->FreePool(Opens), EFI_SUCCESS);
  auto *Binding = Get<EFI_DRIVER_BINDING_PROTOCOL>(Driver, gEfiDriverBindingProtocolGuid);
  // Holder is a real handle but not one of the disk's children, so Stop has to refuse it and leave
  // both partitions in place.
  EXPECT_EQ(Binding->Stop(Binding, Disk, 1, &Holder), EFI_DEVICE_ERROR) << "not its child";
  EXPECT_EQ(HandlesWith(gEfiBlockIoProtocolGuid).size(), 3u);

  EXPECT_NE(Bs->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
  // The failed disconnect still removes the partition that nobody holds. Only the disk and the
  // held one remain.
  EXPECT_EQ(HandlesWith(gEfiBlockIoProtocolGuid), (std::vector<EFI_HANDLE>{Disk, Held}));
  ASSERT_EQ(
      Bs->CloseProtocol(Held, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), Holder, Holder),
      EFI_SUCCESS);
  EXPECT_EQ(Bs->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(gEfiBlockIoProtocolGuid), std::vector<EFI_HANDLE>{Disk});
  // Removes the handle's only protocol, and the handle with it, before the platform is torn down.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Holder, &Blocker, nullptr), EFI_SUCCESS);
}

}  // namespace
