// The FAT driver on corrupted volumes: the input overwrites part of a small sound FAT12 volume
// (its first bytes choose where), which is then mounted, walked, read and written through the
// file protocol as the shell would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Guid/FileInfo.h"
#include "host/storage/DiskIo.h"
#include "host/storage/FatFileSystem.h"
#include "tests/host/storage/MemoryDisk.h"

namespace {

using kest::storage::DiskIo;
using kest::storage::FatFileSystem;
using kest::storage::FatVolume;
using kest::storage::test::MemoryDisk;

constexpr size_t kSectors = 256;
constexpr size_t kBytes = kSectors * 512;
// The protocol accepts the create bit only together with read and write.
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Low byte first, as FAT stores its numbers; the caller keeps Offset + 1 inside the image.
void Put16(std::vector<uint8_t> *Image, size_t Offset, uint16_t Value) {
  (*Image)[Offset] = static_cast<uint8_t>(Value);
  (*Image)[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

// One reserved sector, two one-sector FATs, 32 root entries, 512-byte clusters.
std::vector<uint8_t> BlankVolume() {
  // The system area takes 1 + 2 + 2 = 5 sectors, as 32 root entries of 32 bytes fill two. That
  // leaves 251 clusters, few enough for FAT12, and one FAT sector has room for 341 entries of 12
  // bits.
  std::vector<uint8_t> Image(kBytes, 0);
  Image[0] = 0xEB;
  Image[1] = 0x3C;
  Image[2] = 0x90;
  Put16(&Image, 11, 512);
  Image[13] = 1;
  Put16(&Image, 14, 1);
  Image[16] = 2;
  Put16(&Image, 17, 32);
  Put16(&Image, 19, kSectors);
  Image[21] = 0xF8;
  Put16(&Image, 22, 1);
  Image[510] = 0x55;
  Image[511] = 0xAA;
  // The two FAT copies start at sectors 1 and 2. F8 FF FF encodes the two reserved entries, 0xFF8
  // with the media byte in its low part and 0xFFF; the zeros after them mean free clusters.
  for (size_t Fat : {512u, 1024u}) {
    Image[Fat] = 0xF8;
    Image[Fat + 1] = 0xFF;
    Image[Fat + 2] = 0xFF;
  }
  return Image;
}

// Root stays null when the mount is refused, and users must check it. The destructor closes it
// before the members go.
struct Volume {
  explicit Volume(std::vector<uint8_t> Bytes) : Disk(std::move(Bytes)), Io(Disk.BlockIo()) {
    std::string Error;
    auto Mounted = FatVolume::Mount(Io.Protocol(), 0, kBytes, false, &Error);
    if (Mounted != nullptr) {
      FileSystem = std::make_unique<FatFileSystem>(std::move(Mounted));
      (void)FileSystem->FileSystem()->OpenVolume(FileSystem->FileSystem(), &Root);
    }
  }
  ~Volume() {
    if (Root != nullptr) {
      (void)Root->Close(Root);
    }
  }
  // Reads the disk beneath the driver, so the copy shows what has reached the disk by then, even
  // with Root still open.
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> Copy(kBytes);
    (void)Disk.BlockIo()->ReadBlocks(Disk.BlockIo(), 0, 0, Copy.size(), Copy.data());
    return Copy;
  }

  // The order of the members matters: Io is built on Disk and the file system on Io, and
  // destruction runs the other way.
  MemoryDisk Disk;
  DiskIo Io;
  std::unique_ptr<FatFileSystem> FileSystem;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

// Failures are passed over, because on a corrupted volume a refusal is a proper outcome.
void Write(EFI_FILE_PROTOCOL *Dir, const char16_t *Name, size_t Size, UINT64 Attributes = 0) {
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(Dir->Open(Dir, &File, const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)),
                          kCreate, Attributes))) {
    return;
  }
  std::vector<uint8_t> Bytes(Size, 0x5A);
  UINTN Length = Bytes.size();
  (void)File->Write(File, &Length, Bytes.data());
  (void)File->Close(File);
}

// A sound volume with short and long names, a subdirectory and a file over several clusters.
const std::vector<uint8_t> &Seed() {
  // Built once, on the first input, and copied for each run, so no input sees another's changes.
  // The 2000-byte file takes four clusters and Sub must exist before the file inside it.
  static const std::vector<uint8_t> Made = [] {
    Volume Fresh(BlankVolume());
    Write(Fresh.Root, u"HELLO.TXT", 100);
    Write(Fresh.Root, u"A longer name.bin", 2000);
    Write(Fresh.Root, u"Sub", 0, EFI_FILE_DIRECTORY);
    Write(Fresh.Root, u"Sub\\Inner file name.txt", 700);
    return Fresh.Bytes();
  }();
  return Made;
}

// A corrupted entry may name its own directory: the walk is bounded in depth and in entries
// opened, as a caller that lists a tree would be.
void WalkDirectory(EFI_FILE_PROTOCOL *Dir, int Depth, int *Budget) {
  // Budget is shared by the whole recursion and counts directory reads, while 64 limits a single
  // directory.
  for (int Entry = 0; Entry < 64 && (*Budget)-- > 0; Entry++) {
    alignas(8) uint8_t Buffer[SIZE_OF_EFI_FILE_INFO + 512];
    UINTN Size = sizeof(Buffer);
    if (EFI_ERROR(Dir->Read(Dir, &Size, Buffer)) || Size == 0) {
      return;
    }
    auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer);
    EFI_FILE_PROTOCOL *Child = nullptr;
    // No name is skipped, so a dot entry that is listed gets opened like the others; depth and
    // budget end such a loop.
    if (EFI_ERROR(
            Dir->Open(Dir, &Child, Info->FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      continue;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      if (Depth < 4) {
        WalkDirectory(Child, Depth + 1, Budget);
      }
    } else {
      uint8_t Data[4096];
      UINTN Length = sizeof(Data);
      (void)Child->Read(Child, &Length, Data);
      // The write covers bytes 300 to 899. On the 100-byte file the position lies past the end, so
      // the driver has to deal with the gap.
      Length = 600;
      (void)Child->SetPosition(Child, 300);
      (void)Child->Write(Child, &Length, Data);
      // Renamed and cut through SetInfo, as mv and a truncating write do.
      static constexpr char16_t kNewName[] = u"renamed by the fuzzer.bin";
      // The name's size includes its terminating zero. The fixed part is copied from the listed
      // entry, so times and attributes stay as read.
      alignas(8) uint8_t Record[SIZE_OF_EFI_FILE_INFO + sizeof(kNewName)];
      std::memcpy(Record, Buffer, SIZE_OF_EFI_FILE_INFO);
      std::memcpy(Record + SIZE_OF_EFI_FILE_INFO, kNewName, sizeof(kNewName));
      auto *NewInfo = reinterpret_cast<EFI_FILE_INFO *>(Record);
      NewInfo->Size = sizeof(Record);
      // Both changes go in one call. Files of one directory all get the same new name, so a second
      // one meets a name already taken.
      NewInfo->FileSize = 100;
      (void)Child->SetInfo(Child, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), sizeof(Record),
                           Record);
    }
    (void)Child->Close(Child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // The first two bytes give the position, so shorter inputs say nothing.
  if (Size < 2) {
    return 0;
  }
  std::vector<uint8_t> Image = Seed();
  // The position is a multiple of 4 that wraps at the end of the volume: bytes 80 00 give 128 * 4
  // = 512, the start of the first FAT.
  size_t Offset = (static_cast<size_t>(Data[0]) | static_cast<size_t>(Data[1]) << 8) * 4 % kBytes;
  // The copy is cut at the end of the image; Offset is below kBytes, so there is always room for
  // some of it.
  size_t Length = std::min(Size - 2, kBytes - Offset);
  std::memcpy(Image.data() + Offset, Data + 2, Length);
  Volume Corrupted(std::move(Image));
  // A refused mount is a proper result for a damaged volume.
  if (Corrupted.Root == nullptr) {
    return 0;
  }
  int Budget = 100;
  WalkDirectory(Corrupted.Root, 0, &Budget);
  // Creating a file after the walk makes the driver search for free entries and clusters in
  // whatever state the damage and the walk left.
  Write(Corrupted.Root, u"new file made by the fuzzer.txt", 1500);
  EFI_FILE_PROTOCOL *Made = nullptr;
  // The file is looked up again rather than kept open, so its entry is found on the volume first.
  // Delete also closes the handle, whatever it returns, so no Close follows.
  if (!EFI_ERROR(Corrupted.Root->Open(Corrupted.Root, &Made,
                                      const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(
                                          u"new file made by the fuzzer.txt")),
                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    (void)Made->Delete(Made);
  }
  return 0;
}
