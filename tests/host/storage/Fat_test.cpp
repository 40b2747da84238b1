// The FAT driver against images that mkfs.fat made and mtools filled: it lists them as mdir
// does and reads them byte for byte; what it writes passes fsck.fat and reads back through
// mtools; a malformed boot sector or a broken chain is refused, never followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "Guid/FileSystemInfo.h"
#include "host/dxe/Platform.h"
#include "host/storage/DiskIo.h"
#include "host/storage/FatFileSystem.h"
#include "host/storage/ImageDisk.h"
#include "host/storage/PlatformStorage.h"
#include "tests/host/storage/FatFixture.h"
#include "tests/host/storage/MemoryDisk.h"

namespace {

using kest::storage::DiskIo;
using kest::storage::FatFileSystem;
using kest::storage::FatVolume;
using kest::storage::ImageDisk;
using kest::storage::test::Lines;
using kest::storage::test::MemoryDisk;
using kest::storage::test::OpenPath;
using kest::storage::test::Pattern;
using kest::storage::test::ReadAll;
using kest::storage::test::ReadHostFile;
using kest::storage::test::TemporaryDirectory;
using kest::storage::test::Tool;
using kest::storage::test::Walk;
using kest::storage::test::WriteAll;
using kest::storage::test::WriteHostFile;

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// The protocol allows creation only together with read and write access.
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

struct FatKind {
  // Names the image file and, through the suite's name generator, the test itself, so it must be
  // unique and made of letters, digits or underscores.
  const char *Name;
  const char *Format;  // mkfs.fat's options
  uint64_t MiB;
};

// FAT32 needs 65525 clusters: one sector each on 40 MiB.
const FatKind kKinds[] = {
    {"FAT12", "-F 12", 4},
    {"FAT16", "-F 16", 16},
    {"FAT32", "-F 32 -s 1", 40},
};

// An image of Kind with the files the tests look for, their bytes kept on the host too.
class FatImage {
 public:
  // Leaves a formatted and filled image that no driver has touched yet. A directory has to be made
  // before anything is put in it, so the Mmd calls come before the names below them.
  FatImage(const TemporaryDirectory &Dir, const FatKind &Kind) : Dir_(Dir) {
    Path = Dir / (std::string(Kind.Name) + ".img");
    // resize_file needs an existing file, so an empty one is made first; growing it leaves zeros,
    // which mkfs.fat then formats.
    std::ofstream(Path, std::ios::binary).close();
    std::filesystem::resize_file(Path, Kind.MiB << 20);
    Tool("mkfs.fat " + std::string(Kind.Format) + " -n KESTFAT " + Path.string());
    Put("README.TXT", "plain short name\n");
    Put("A long file name.txt", Pattern(3000, 1));
    Put("lower.txt", "lower case short name\n");
    Put("MiXeD Case [1].Txt", "mixed\n");
    Put("big.bin", Pattern(70000, 2));
    Mmd("Sub");
    Mmd("Sub/Deeper");
    Put("Sub/In Sub.bin", Pattern(5000, 3));
    Put("Sub/Deeper/x.y", "deep\n");
    Mmd("Many");
    // Long names take three entries each: the directory spans several clusters.
    for (int Index = 0; Index < 40; Index++) {
      // A name of 18 or 19 characters needs two long-name entries of 13 characters and one short
      // entry. Forty files thus take 40 * 3 * 32 = 3840 bytes of directory.
      Put("Many/entry number " + std::to_string(Index) + ".dat", Pattern(100 + Index, Index));
    }
  }

  // The bytes go through a host file because mcopy copies files. Files records them under the name
  // with '/', which tests turn into '\\' for the protocol.
  void Put(const std::string &Name, const std::string &Bytes) {
    std::filesystem::path Host = Dir_ / "put.tmp";
    WriteHostFile(Host, Bytes);
    Tool("mcopy -o -i " + Path.string() + " " + Host.string() + " \"::" + Name + "\"");
    Files[Name] = Bytes;
  }
  // Directories are not recorded in Files, which therefore describes files only.
  void Mmd(const std::string &Name) { Tool("mmd -i " + Path.string() + " \"::" + Name + "\""); }
  std::string Mtype(const std::string &Name) {
    std::filesystem::path Host = Dir_ / "got.tmp";
    // An earlier result has to go first, or it would pass for this file's bytes when the copy
    // fails.
    std::filesystem::remove(Host);
    // mtools takes [ and ] as a pattern: a name with them is found by '?' in their place.
    std::string Pattern = Name;
    // "MiXeD Case [1].Txt" is asked for as "MiXeD Case ?1?.Txt", where each '?' matches one
    // character.
    std::replace(Pattern.begin(), Pattern.end(), '[', '?');
    std::replace(Pattern.begin(), Pattern.end(), ']', '?');
    Tool("mcopy -n -i " + Path.string() + " \"::" + Pattern + "\" " + Host.string());
    // The marker differs from the contents the tests expect, so a file that was not copied out
    // shows up in their comparison.
    return std::filesystem::exists(Host) ? ReadHostFile(Host) : "(missing)";
  }
  std::vector<std::string> Mdir() {
    // Sorted, because mdir and the driver need not list a tree in the same order; Mounted::Listing
    // sorts in the same way.
    std::vector<std::string> Listed = Lines(Tool("mdir -/ -b -i " + Path.string() + " ::"));
    std::sort(Listed.begin(), Listed.end());
    return Listed;
  }

  std::filesystem::path Path;
  std::map<std::string, std::string> Files;

 private:
  // Borrowed, not copied: the temporary directory must outlive the image object.
  const TemporaryDirectory &Dir_;
};

// The volume on an image file as the driver mounts it on a block device.
struct Mounted {
  // A constructor cannot use the ASSERT macros, as they return, so a refused mount leaves Root
  // null and each test asserts on Root before using it.
  explicit Mounted(const std::filesystem::path &Path) {
    std::string Error;
    Disk = ImageDisk::Open(Path, false, &Error);
    EXPECT_NE(Disk, nullptr) << Error;
    Bytes = std::make_unique<DiskIo>(Disk->BlockIo());
    const EFI_BLOCK_IO_MEDIA &Media = Disk->Media();
    // LastBlock is the number of the last block, not a count, hence the + 1 for the size in bytes.
    auto Volume = FatVolume::Mount(Bytes->Protocol(), Media.MediaId,
                                   (Media.LastBlock + 1) * Media.BlockSize, false, &Error);
    EXPECT_NE(Volume, nullptr) << Error;
    if (Volume != nullptr) {
      FileSystem = std::make_unique<FatFileSystem>(std::move(Volume));
      EXPECT_EQ(FileSystem->FileSystem()->OpenVolume(FileSystem->FileSystem(), &Root), EFI_SUCCESS);
    }
  }
  // Root is closed here, before the members are destroyed. Tests end the object's scope before
  // they let fsck.fat or mtools look at the image.
  ~Mounted() {
    if (Root != nullptr) {
      EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
    }
  }
  std::vector<std::string> Listing() {
    std::vector<std::string> Listed;
    Walk(Root, "::/", &Listed);
    std::sort(Listed.begin(), Listed.end());
    return Listed;
  }

  // Each member is built on the one before it, and members are destroyed in reverse, so the file
  // system goes first and the disk last.
  std::unique_ptr<ImageDisk> Disk;
  std::unique_ptr<DiskIo> Bytes;
  std::unique_ptr<FatFileSystem> FileSystem;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

class FatKinds : public testing::TestWithParam<FatKind> {
 protected:
  // Each test gets a fixture object of its own, so no image is shared between tests or kinds.
  TemporaryDirectory Dir;
};

INSTANTIATE_TEST_SUITE_P(Fat, FatKinds, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<FatKind> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST_P(FatKinds, ListsAndReadsWhatMtoolsWrote) {
  FatImage Image(Dir, GetParam());
  Mounted Volume(Image.Path);
  ASSERT_NE(Volume.Root, nullptr);
  // mdir serves as the reference: both sides give sorted "::/" paths with a '/' after directories,
  // so a missing, extra or misspelt name shows.
  EXPECT_EQ(Volume.Listing(), Image.Mdir());
  for (const auto &[Name, Bytes] : Image.Files) {
    std::string Path = Name;
    // Files uses the separator of mtools; the protocol's paths use a backslash.
    std::replace(Path.begin(), Path.end(), '/', '\\');
    EXPECT_EQ(ReadAll(Volume.Root, Path), Bytes) << Name;
  }
  // Names are found whatever their case, by the long name and by the short one.
  for (const char *Other :
       {"readme.txt", "\\A LONG file NAME.TXT", "ALONGF~1.TXT", "mixed case [1].txt",
        "sub\\DEEPER\\X.Y", "Sub\\Deeper\\..\\In Sub.bin", "\\Sub\\.\\In Sub.bin"}) {
    // The names above cover a leading backslash, which starts at the root, the generated short
    // name ALONGF~1.TXT, and "." and ".." inside a path. Passing Status lets the message name the
    // path that failed.
    EFI_STATUS Status = EFI_SUCCESS;
    EFI_FILE_PROTOCOL *File = OpenPath(Volume.Root, Other, EFI_FILE_MODE_READ, 0, &Status);
    EXPECT_EQ(Status, EFI_SUCCESS) << Other;
    if (File != nullptr) {
      EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // In turn: a name that is only the start of an entry, a file looked for in the wrong directory,
  // a file used as a directory, and ".." above the root. Each must give the same status and no
  // handle.
  for (const char *Missing : {"README.TX", "Sub\\big.bin", "big.bin\\x", "..\\README.TXT"}) {
    EXPECT_EQ(OpenPath(Volume.Root, Missing, EFI_FILE_MODE_READ, 0, &Status), nullptr) << Missing;
    EXPECT_EQ(Status, EFI_NOT_FOUND) << Missing;
  }
  alignas(8) uint8_t Buffer[256];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(Volume.Root->GetInfo(Volume.Root, const_cast<EFI_GUID *>(&gEfiFileSystemInfoGuid),
                                 &Size, Buffer),
            EFI_SUCCESS);
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
  // The label was set with mkfs.fat's -n option, so this checks that the driver reads it from the
  // volume.
  EXPECT_EQ(kest::storage::test::Narrow(reinterpret_cast<char16_t *>(Info->VolumeLabel)),
            "KESTFAT");
  // The image already holds files, so free space must lie strictly between zero and the volume's
  // size.
  EXPECT_GT(Info->FreeSpace, 0u);
  EXPECT_LT(Info->FreeSpace, Info->VolumeSize);
}

TEST_P(FatKinds, WritesThatFsckAndMtoolsAccept) {
  FatImage Image(Dir, GetParam());
  // A model of the volume on the host: each change made below is repeated here, and the end of the
  // test compares the image with it.
  std::map<std::string, std::string> Expected = Image.Files;
  {
    // The inner scope closes and unmounts the volume, so that fsck.fat and mtools read a finished
    // image.
    Mounted Volume(Image.Path);
    ASSERT_NE(Volume.Root, nullptr);
    // A new file written in pieces, over several clusters.
    Expected["New long name.bin"] = Pattern(50000, 7);
    WriteAll(Volume.Root, "New long name.bin", Expected["New long name.bin"]);
    // A directory with enough entries to grow it past its first cluster.
    EFI_FILE_PROTOCOL *Made = OpenPath(Volume.Root, "Made Dir", kCreate, EFI_FILE_DIRECTORY);
    ASSERT_NE(Made, nullptr);
    // Each of these names takes three directory entries, so 30 files need 30 * 3 * 32 = 2880 bytes
    // of directory.
    for (int Index = 0; Index < 30; Index++) {
      std::string Name = "Made Dir/made file " + std::to_string(Index) + ".txt";
      Expected[Name] = "made " + std::to_string(Index) + "\n";
      // Dropping the first 9 characters, "Made Dir/", leaves the name relative to the directory
      // handle that the file is created through.
      WriteAll(Made, Name.substr(9), Expected[Name]);
    }
    EXPECT_EQ(Made->Close(Made), EFI_SUCCESS);
    Expected["SHORT.TXT"] = "short\n";
    WriteAll(Volume.Root, "SHORT.TXT", Expected["SHORT.TXT"]);
    // Deleted: a file and an emptied directory; a full directory stays.
    for (const char *Gone :
         {"README.TXT", "Sub\\Deeper\\x.y", "Sub\\Deeper", "Made Dir\\made file 3.txt"}) {
      // The order counts: x.y goes before Deeper, because only an empty directory can be deleted.
      EFI_FILE_PROTOCOL *File = OpenPath(Volume.Root, Gone, kReadWrite);
      ASSERT_NE(File, nullptr) << Gone;
      // Delete closes the handle as well, so there is no Close after it and File must not be used
      // again.
      EXPECT_EQ(File->Delete(File), EFI_SUCCESS) << Gone;
    }
    // Sub/Deeper needs no erase, since the map never held directories.
    Expected.erase("README.TXT");
    Expected.erase("Sub/Deeper/x.y");
    Expected.erase("Made Dir/made file 3.txt");
    EFI_FILE_PROTOCOL *Full = OpenPath(Volume.Root, "Many", kReadWrite);
    ASSERT_NE(Full, nullptr);
    // This status is a warning, not an error, so EFI_ERROR would miss it and the exact value is
    // compared. The handle is closed all the same, and the files in Many stay in Expected.
    EXPECT_EQ(Full->Delete(Full), EFI_WARN_DELETE_FAILURE);
    // Grown past its chain: appended at the end.
    EFI_FILE_PROTOCOL *Big = OpenPath(Volume.Root, "big.bin", kReadWrite);
    ASSERT_NE(Big, nullptr);
    std::string More = Pattern(40000, 9);
    // This special position means the end of the file, so the file grows from 70000 to 110000
    // bytes.
    ASSERT_EQ(Big->SetPosition(Big, EFI_FILE_POSITION_END), EFI_SUCCESS);
    UINTN Size = More.size();
    EXPECT_EQ(Big->Write(Big, &Size, More.data()), EFI_SUCCESS);
    Expected["big.bin"] += More;
    EXPECT_EQ(Big->Close(Big), EFI_SUCCESS);
    // Truncated, extended with zeros, and renamed through SetInfo.
    EFI_FILE_PROTOCOL *Sub = OpenPath(Volume.Root, "Sub\\In Sub.bin", kReadWrite);
    ASSERT_NE(Sub, nullptr);
    std::vector<uint8_t> Info = kest::storage::test::InfoOf(Sub);
    // Only the size is changed. The record still has the file's present name, so this call
    // truncates without renaming.
    reinterpret_cast<EFI_FILE_INFO *>(Info.data())->FileSize = 10;
    EXPECT_EQ(
        Sub->SetInfo(Sub, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), Info.size(), Info.data()),
        EFI_SUCCESS);
    Expected["Sub/In Sub.bin"].resize(10);
    EXPECT_EQ(Sub->Close(Sub), EFI_SUCCESS);
    EFI_FILE_PROTOCOL *Lower = OpenPath(Volume.Root, "lower.txt", kReadWrite);
    ASSERT_NE(Lower, nullptr);
    std::u16string Renamed = u"Renamed to a long name.txt";
    Info = kest::storage::test::InfoOf(Lower);
    // The fixed part does not count the name. Here 26 characters and a terminating zero take 54
    // bytes, and the characters exactly fill two long-name entries of 13.
    Info.resize(SIZE_OF_EFI_FILE_INFO + (Renamed.size() + 1) * 2);
    std::memcpy(Info.data() + SIZE_OF_EFI_FILE_INFO, Renamed.c_str(), (Renamed.size() + 1) * 2);
    // Taken after the resize, which may move the vector's storage and leave an earlier pointer
    // dangling.
    auto *Record = reinterpret_cast<EFI_FILE_INFO *>(Info.data());
    // Size must cover the new name as well; InfoOf filled it in for the old one.
    Record->Size = Info.size();
    // Grows the file from 22 bytes to 5000 in the same call that renames it; the added bytes must
    // read as zeros.
    Record->FileSize = 5000;
    EXPECT_EQ(
        Lower->SetInfo(Lower, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), Info.size(), Info.data()),
        EFI_SUCCESS);
    Expected["Renamed to a long name.txt"] = Expected["lower.txt"];
    Expected["Renamed to a long name.txt"].resize(5000, '\0');
    Expected.erase("lower.txt");
    // Read through a second handle while Lower is still open, and in another case, so the new name
    // and size must already be visible to a fresh lookup.
    EXPECT_EQ(ReadAll(Volume.Root, "renamed TO a long name.txt"),
              Expected["Renamed to a long name.txt"]);
    EXPECT_EQ(Lower->Close(Lower), EFI_SUCCESS);
    // A rename onto another entry's name is refused and changes nothing.
    EFI_FILE_PROTOCOL *Short = OpenPath(Volume.Root, "SHORT.TXT", kReadWrite);
    ASSERT_NE(Short, nullptr);
    Info = kest::storage::test::InfoOf(Short);
    // The entry is called big.bin, so this also checks that the test for a taken name ignores
    // case.
    std::u16string Taken = u"BIG.BIN";
    Info.resize(SIZE_OF_EFI_FILE_INFO + (Taken.size() + 1) * 2);
    std::memcpy(Info.data() + SIZE_OF_EFI_FILE_INFO, Taken.c_str(), (Taken.size() + 1) * 2);
    reinterpret_cast<EFI_FILE_INFO *>(Info.data())->Size = Info.size();
    EXPECT_EQ(
        Short->SetInfo(Short, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), Info.size(), Info.data()),
        EFI_ACCESS_DENIED);
    EXPECT_EQ(Short->Close(Short), EFI_SUCCESS);
    // Only Root is left open. A handle that Close or Delete failed to release would raise the
    // count.
    EXPECT_EQ(Volume.FileSystem->OpenFileCount(), 1u);
  }
  int Status = 0;
  // With -n fsck.fat only checks and repairs nothing. Its status is taken so that the report can
  // be shown with the failure.
  std::string Fsck = Tool("fsck.fat -n " + Image.Path.string(), &Status);
  EXPECT_EQ(Status, 0) << Fsck;
  std::vector<std::string> Listed = Image.Mdir();
  for (const auto &[Name, Bytes] : Expected) {
    // Expected has no directories, so each file is looked up in the listing instead of comparing
    // the two as a whole.
    EXPECT_NE(std::find(Listed.begin(), Listed.end(), "::/" + Name), Listed.end()) << Name;
    EXPECT_EQ(Image.Mtype(Name), Bytes) << Name;
  }
  Mounted Again(Image.Path);
  ASSERT_NE(Again.Root, nullptr);
  // A fresh mount has nothing left from the first one, so this compares what the driver finds on
  // the disk with what mtools finds.
  EXPECT_EQ(Again.Listing(), Listed);
}

// One corrupted field each of a sound boot sector, and what the driver says of it.
struct Corruption {
  const char *What;
  // Chooses which sound image the case starts from, since some fields exist only on FAT32.
  bool Fat32;
  size_t Offset;
  // Written over the sound image from Offset. An empty list marks the one case that damages the
  // FAT rather than the boot sector.
  std::vector<uint8_t> Bytes;
  // A part of the driver's message. It ties the refusal to the damaged field, so another wording
  // in the driver needs a change here.
  const char *Reason;
};

std::vector<uint8_t> ImageBytes(const std::filesystem::path &Path) {
  std::string Bytes = ReadHostFile(Path);
  return {Bytes.begin(), Bytes.end()};
}

// The disk and its byte access are handed to the caller because the volume works on them. Declare
// both before the volume, so that they outlive it.
std::unique_ptr<FatVolume> MountBytes(std::vector<uint8_t> Bytes, std::unique_ptr<MemoryDisk> *Disk,
                                      std::unique_ptr<DiskIo> *Io, std::string *Error,
                                      uint64_t DeviceBytes = 0) {
  *Disk = std::make_unique<MemoryDisk>(std::move(Bytes));
  *Io = std::make_unique<DiskIo>((*Disk)->BlockIo());
  const EFI_BLOCK_IO_MEDIA &Media = (*Disk)->Media();
  // DeviceBytes of 0 stands for the whole disk; another value makes the device look smaller or
  // larger than its bytes.
  uint64_t Size = DeviceBytes != 0 ? DeviceBytes : (Media.LastBlock + 1) * Media.BlockSize;
  return FatVolume::Mount((*Io)->Protocol(), Media.MediaId, Size, false, Error);
}

TEST(FatBootSector, EachMalformedFieldIsRefused) {
  TemporaryDirectory Dir;
  std::filesystem::path Fat16 = Dir / "16.img";
  std::filesystem::path Fat32 = Dir / "32.img";
  // Only one field may be wrong at a time, so both images come straight from mkfs.fat and each
  // case changes a copy.
  for (const auto &[Path, Kind] : {std::pair{Fat16, kKinds[1]}, std::pair{Fat32, kKinds[2]}}) {
    std::ofstream(Path, std::ios::binary).close();
    std::filesystem::resize_file(Path, Kind.MiB << 20);
    Tool("mkfs.fat " + std::string(Kind.Format) + " " + Path.string());
  }
  const std::vector<uint8_t> Sound16 = ImageBytes(Fat16);
  const std::vector<uint8_t> Sound32 = ImageBytes(Fat32);
  // Multi-byte values are low byte first: 00 03 is 768 bytes per sector, and 01 02 is 513 root
  // entries, whose 16416 bytes are no whole number of sectors. FF FF sectors are 65535, while the
  // 16 MiB device has 32768.
  const Corruption kCases[] = {
      {"no jump", false, 0, {0x00}, "jump"},
      {"no signature", false, 510, {0x55, 0x00}, "55 AA"},
      {"768-byte sectors", false, 11, {0x00, 0x03}, "bytes per sector"},
      {"no bytes per sector", false, 11, {0x00, 0x00}, "bytes per sector"},
      {"three sectors per cluster", false, 13, {3}, "sectors per cluster"},
      {"no sectors per cluster", false, 13, {0}, "sectors per cluster"},
      {"no reserved sectors", false, 14, {0, 0}, "reserved"},
      {"no FAT", false, 16, {0}, "FATs"},
      {"nine FATs", false, 16, {9}, "FATs"},
      {"a bad media byte", false, 21, {0x12}, "media"},
      {"no sectors", false, 19, {0, 0}, "no sectors"},
      {"more sectors than the device", false, 19, {0xFF, 0xFF}, "larger than"},
      {"no FAT sectors", true, 36, {0, 0, 0, 0}, "FAT has no sectors"},
      {"a FAT too small", false, 22, {1, 0}, "too small"},
      {"FATs past the end", false, 22, {0xFF, 0xFF}, "no room"},
      {"no root entries", false, 17, {0, 0}, "whole sectors"},
      {"a root of part of a sector", false, 17, {0x01, 0x02}, "whole sectors"},
      {"a FAT32 fixed root", true, 17, {0x10, 0x00}, "fixed root"},
      {"a FAT32 version", true, 42, {0x01, 0x00}, "version"},
      {"a FAT32 root cluster 0", true, 44, {0, 0, 0, 0}, "root cluster"},
      {"a FAT32 root past the end", true, 44, {0, 0, 0, 0x10}, "root cluster"},
      {"a FAT32 root chain into the FAT's reserved values", true, 0, {}, "chain"},
  };
  for (const Corruption &Case : kCases) {
    std::vector<uint8_t> Bytes = Case.Fat32 ? Sound32 : Sound16;
    // For the case with an empty list this copies nothing, and the branch below does the damage.
    std::copy(Case.Bytes.begin(), Case.Bytes.end(), Bytes.begin() + Case.Offset);
    if (Case.Bytes.empty()) {
      // Cluster 2, the root, links to cluster 1.
      uint32_t Reserved = Bytes[14] | Bytes[15] << 8;
      // A FAT32 entry takes four bytes, so the entry of cluster 2 starts at byte 8 of the first
      // FAT. The reserved sectors before it are counted at 512 bytes each.
      Bytes[Reserved * 512 + 8] = 1;
      Bytes[Reserved * 512 + 9] = Bytes[Reserved * 512 + 10] = Bytes[Reserved * 512 + 11] = 0;
    }
    std::unique_ptr<MemoryDisk> Disk;
    std::unique_ptr<DiskIo> Io;
    std::string Error;
    EXPECT_EQ(MountBytes(std::move(Bytes), &Disk, &Io, &Error), nullptr) << Case.What;
    // Checking the reason matters as much as the refusal: a case caught by some other check would
    // prove nothing about its own field.
    EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Case.What << ": " << Error;
  }
  std::unique_ptr<MemoryDisk> Disk;
  std::unique_ptr<DiskIo> Io;
  std::string Error;
  // The unchanged image must mount; otherwise the refusals above might not come from the damaged
  // fields.
  EXPECT_NE(MountBytes(Sound16, &Disk, &Io, &Error), nullptr) << Error;
  // One sector less than the volume claims is enough for a refusal.
  EXPECT_EQ(MountBytes(Sound16, &Disk, &Io, &Error, Sound16.size() - 512), nullptr)
      << "a device smaller than the volume";
}

TEST(FatChains, CyclesAndLinksOutsideTheVolumeStopCleanly) {
  TemporaryDirectory Dir;
  FatImage Image(Dir, kKinds[1]);
  const std::vector<uint8_t> Sound = ImageBytes(Image.Path);
  // The first clusters are asked of the driver on the sound image, as their place depends on how
  // mcopy filled the volume.
  uint32_t BigFirst = 0;
  uint32_t SubFirst = 0;
  {
    std::unique_ptr<MemoryDisk> Disk;
    std::unique_ptr<DiskIo> Io;
    std::string Error;
    auto Volume = MountBytes(Sound, &Disk, &Io, &Error);
    ASSERT_NE(Volume, nullptr) << Error;
    std::shared_ptr<kest::storage::FatNode> Node;
    ASSERT_EQ(Volume->Find(Volume->Root(), u"big.bin", &Node), EFI_SUCCESS);
    BigFirst = Node->First();
    ASSERT_EQ(Volume->Find(Volume->Root(), u"Sub", &Node), EFI_SUCCESS);
    SubFirst = Node->First();
  }
  // Offset 14 holds the reserved sectors and offset 22 the sectors of one FAT, both low byte
  // first; together they locate each copy of the table.
  uint32_t Reserved = Sound[14] | Sound[15] << 8;
  uint32_t FatBytes = (Sound[22] | Sound[23] << 8) * 512;
  // Value replaces the FAT entry of Cluster. Cases with BigFirst + 1 or + 3 count on mcopy having
  // laid big.bin out in consecutive clusters on the fresh volume; otherwise the damage would miss
  // its chain.
  struct Link {
    const char *What;
    uint32_t Cluster;
    uint32_t Value;
    const char16_t *Victim;
  } const kLinks[] = {
      {"a file's chain back to its start", BigFirst + 3, BigFirst, u"big.bin"},
      {"a file's chain to cluster 1", BigFirst, 1, u"big.bin"},
      {"a file's chain past the last cluster", BigFirst + 1, 0xFFF0, u"big.bin"},
      {"a file's chain ending early", BigFirst + 1, 0xFFFF, u"big.bin"},
      {"a directory's chain to itself", SubFirst, SubFirst, u"Sub"},
  };
  // 0xFFF0 lies past the end because 16 MiB has no more than 32768 sectors to make clusters of.
  // 0xFFFF is a valid end mark, but it comes after two clusters, too soon for the file's 70000
  // bytes.
  for (const Link &Case : kLinks) {
    std::vector<uint8_t> Bytes = Sound;
    // Both copies get the same change, so the result does not depend on which one the driver
    // reads.
    for (uint32_t Copy = 0; Copy < 2; Copy++) {
      // FAT16 entries are two bytes wide, so cluster 5 has its entry 10 bytes into each copy.
      size_t At = Reserved * 512 + Copy * FatBytes + Case.Cluster * 2;
      Bytes[At] = static_cast<uint8_t>(Case.Value);
      Bytes[At + 1] = static_cast<uint8_t>(Case.Value >> 8);
    }
    std::unique_ptr<MemoryDisk> Disk;
    std::unique_ptr<DiskIo> Io;
    std::string Error;
    // The mount must still succeed: these chains belong to a file and a subdirectory, and the
    // damage is to be met when they are used.
    auto Volume = MountBytes(Bytes, &Disk, &Io, &Error);
    ASSERT_NE(Volume, nullptr) << Error;
    std::shared_ptr<kest::storage::FatNode> Node;
    ASSERT_EQ(Volume->Find(Volume->Root(), Case.Victim, &Node), EFI_SUCCESS) << Case.What;
    // Larger than the 70000-byte file, so the read has to follow the whole chain and cannot stop
    // before the bad link.
    std::vector<uint8_t> Buffer(200000);
    size_t Size = Buffer.size();
    std::vector<std::shared_ptr<kest::storage::FatNode>> Entries;
    EXPECT_EQ(Node->IsDirectory() ? Volume->List(Node, &Entries)
                                  : Volume->Read(*Node, 0, &Size, Buffer.data()),
              EFI_VOLUME_CORRUPTED)
        << Case.What;
    size_t One = 1;
    uint8_t Byte = 0;
    // Appending at the file's size and adding an entry to the directory both need the chain's end,
    // so changes must run into the same damage as reads.
    EXPECT_EQ(Node->IsDirectory() ? Volume->Create(Node, u"new.txt", 0, &Node)
                                  : Volume->Write(Node, Node->Size(), &One, &Byte),
              EFI_VOLUME_CORRUPTED)
        << Case.What;
    // The rest of the volume reads on.
    EXPECT_EQ(Volume->Find(Volume->Root(), u"A long file name.txt", &Node), EFI_SUCCESS);
  }
}

TEST(FatDriver, EachFatPartitionOfADiskGetsAFileSystem) {
  TemporaryDirectory Dir;
  std::filesystem::path Image = Dir / "gpt.img";
  std::ofstream(Image, std::ios::binary).close();
  std::filesystem::resize_file(Image, 24 << 20);
  // Partition 1 starts at sector 2048 and partition 2 follows it. The third is made but never
  // formatted, so it should get no file system.
  Tool("sgdisk -o -n 1:2048:+8M -t 1:ef00 -n 2:0:+4M -t 2:0700 -n 3:0:+2M -t 3:8300 " +
       Image.string());
  // 8 MiB are 16384 sectors, so the second partition starts at sector 18432, byte 9437184.
  uint64_t Second = (2048 + 16384) * 512;
  // mkfs.fat takes the offset in sectors and the size in KiB, so 8192 keeps the volume within its
  // 8 MiB partition. The mtools "@@" offset is in bytes.
  Tool("mkfs.fat -F 16 -s 1 --offset 2048 -n FIRST " + Image.string() + " 8192");
  Tool("mkfs.fat -F 12 --offset " + std::to_string(Second / 512) + " -n SECOND " + Image.string() +
       " 4096");
  WriteHostFile(Dir / "hello.txt", "hello from the second partition\n");
  Tool("mcopy -i " + Image.string() + "@@" + std::to_string(Second) + " " +
       (Dir / "hello.txt").string() + " ::hello.txt");

  kest::dxe::Platform Host;
  EFI_BOOT_SERVICES *Bs = Host.SystemTable()->BootServices;
  // Finding no handle is reported as an error, which becomes an empty list here. The buffer
  // belongs to the caller and is freed once the handles are copied.
  auto FileSystems = [Bs] {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    std::vector<EFI_HANDLE> Found;
    if (!EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol,
                                          const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid),
                                          nullptr, &Count, &Buffer))) {
      Found.assign(Buffer, Buffer + Count);
      EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
    }
    return Found;
  };
  {
    // The scope makes the storage go before the platform does, so the check after it can see that
    // no file system is left behind.
    kest::storage::PlatformStorage Storage(Host);
    std::string Error;
    EFI_HANDLE Disk = Storage.AddDisk(Image, &Error);
    ASSERT_NE(Disk, nullptr) << Error;
    std::vector<EFI_HANDLE> Found = FileSystems();
    ASSERT_EQ(Found.size(), 2u) << "the third partition holds no FAT";
    VOID *Interface = nullptr;
    // Found[1] is taken to be the second partition; the text read below exists only there and
    // would show another order.
    ASSERT_EQ(Bs->HandleProtocol(
                  Found[1], const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), &Interface),
              EFI_SUCCESS);
    auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
    EFI_FILE_PROTOCOL *Root = nullptr;
    ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
    EXPECT_EQ(ReadAll(Root, "HELLO.TXT"), "hello from the second partition\n");
    WriteAll(Root, "written.txt", "through the platform\n");
    // The root is closed before the disconnect, so that the driver can let go of the volume.
    EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
    EXPECT_EQ(Bs->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(FileSystems().empty());
    // TRUE connects recursively: the file systems sit on the partitions' handles below the disk,
    // so connecting the disk alone would not bring them back.
    EXPECT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    EXPECT_EQ(FileSystems().size(), 2u);
  }
  EXPECT_TRUE(FileSystems().empty());
  // Read from the host file after the storage is gone, which shows that the write reached the
  // image.
  EXPECT_EQ(Tool("mtype -i " + Image.string() + "@@" + std::to_string(Second) + " ::written.txt"),
            "through the platform\n");
}

}  // namespace

namespace {

TEST(FatWrites, FullVolumesBadNamesAndReadOnlyMediaFailCleanly) {
  TemporaryDirectory Dir;
  std::filesystem::path Path = Dir / "small.img";
  std::ofstream(Path, std::ios::binary).close();
  std::filesystem::resize_file(Path, 1 << 20);
  Tool("mkfs.fat -F 12 " + Path.string());
  std::string Kept = Pattern(20000, 5);
  {
    Mounted Volume(Path);
    ASSERT_NE(Volume.Root, nullptr);
    WriteAll(Volume.Root, "kept.bin", Kept);
    // Filled to the last cluster: the write that does not fit puts nothing down.
    EFI_FILE_PROTOCOL *Filler = OpenPath(Volume.Root, "filler.bin", kCreate);
    ASSERT_NE(Filler, nullptr);
    std::string Chunk(64 * 1024, 'f');
    EFI_STATUS Status = EFI_SUCCESS;
    // Up to 64 rounds of 64 KiB make 4 MiB, four times the image, so the volume must fill before
    // the loop runs out; the bound keeps a driver that never reports it from looping forever.
    for (int Round = 0; Round < 64 && !EFI_ERROR(Status); Round++) {
      UINTN Size = Chunk.size();
      Status = Filler->Write(Filler, &Size, Chunk.data());
    }
    EXPECT_EQ(Status, EFI_VOLUME_FULL);
    EXPECT_EQ(Filler->Close(Filler), EFI_SUCCESS);
    // Names FAT cannot hold are refused; nothing is created.
    for (const char *Bad : {"a*b", "what?", "trailing.", "pipe|", "col:on", "\\kept.bin\\below"}) {
      EXPECT_EQ(OpenPath(Volume.Root, Bad, kCreate, 0, &Status), nullptr) << Bad;
      // The reasons differ, from bad characters to a file used as a directory, so any error is
      // accepted.
      EXPECT_TRUE(EFI_ERROR(Status)) << Bad;
    }
    // One character more than the 255 a long name may have.
    std::string Long(256, 'n');
    EXPECT_EQ(OpenPath(Volume.Root, Long, kCreate, 0, &Status), nullptr);
    // Entries deleted while their directory is read are not listed after.
    EFI_FILE_PROTOCOL *Root = OpenPath(Volume.Root, "\\", EFI_FILE_MODE_READ);
    // A second handle on the root with a read position of its own, apart from Volume.Root.
    ASSERT_NE(Root, nullptr);
    alignas(8) uint8_t Buffer[512];
    UINTN Size = sizeof(Buffer);
    // Takes the first entry, kept.bin, and leaves the position before filler.bin, which is deleted
    // next.
    ASSERT_EQ(Root->Read(Root, &Size, Buffer), EFI_SUCCESS);
    EFI_FILE_PROTOCOL *Gone = OpenPath(Volume.Root, "filler.bin", kReadWrite);
    ASSERT_NE(Gone, nullptr);
    EXPECT_EQ(Gone->Delete(Gone), EFI_SUCCESS);
    // The first read lowered Size to the length of its record, so the full room is given again.
    Size = sizeof(Buffer);
    ASSERT_EQ(Root->Read(Root, &Size, Buffer), EFI_SUCCESS);
    EXPECT_EQ(Size, 0u) << "filler.bin was listed after its delete";
    EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  }
  int Status = 0;
  std::string Fsck = Tool("fsck.fat -n " + Path.string(), &Status);
  EXPECT_EQ(Status, 0) << Fsck;
  std::vector<std::string> Listed = Lines(Tool("mdir -/ -b -i " + Path.string() + " ::"));
  // Exactly one entry may remain: the refused names left nothing behind and the filler is gone.
  EXPECT_EQ(Listed, std::vector<std::string>{"::/kept.bin"});

  // On media that cannot be written every change is refused, and reading goes on.
  std::string Error;
  auto Disk = ImageDisk::Open(Path, true, &Error);
  ASSERT_NE(Disk, nullptr) << Error;
  DiskIo Io(Disk->BlockIo());
  // The read-only state comes from the disk's media, and it is what makes the volume refuse
  // changes below.
  auto Volume = FatVolume::Mount(Io.Protocol(), 0, 1 << 20, Disk->Media().ReadOnly, &Error);
  ASSERT_NE(Volume, nullptr) << Error;
  FatFileSystem FileSystem(std::move(Volume));
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(FileSystem.FileSystem()->OpenVolume(FileSystem.FileSystem(), &Root), EFI_SUCCESS);
  EFI_STATUS Status2 = EFI_SUCCESS;
  EXPECT_EQ(OpenPath(Root, "new.txt", kCreate, 0, &Status2), nullptr);
  EXPECT_EQ(Status2, EFI_WRITE_PROTECTED);
  // Asking for write access is refused at Open already, before any write is tried.
  EXPECT_EQ(OpenPath(Root, "kept.bin", kReadWrite, 0, &Status2), nullptr);
  EXPECT_EQ(Status2, EFI_WRITE_PROTECTED);
  // Compared inside EXPECT_TRUE so that a failure does not print 20000 bytes twice.
  EXPECT_TRUE(ReadAll(Root, "KEPT.BIN") == Kept);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
}

}  // namespace

namespace {

TEST(FatDriver, ABlockIoWithoutDiskIoIsBoundToo) {
  TemporaryDirectory Dir;
  std::filesystem::path Path = Dir / "ram.img";
  std::ofstream(Path, std::ios::binary).close();
  std::filesystem::resize_file(Path, 1 << 20);
  Tool("mkfs.fat -F 12 " + Path.string());
  WriteHostFile(Dir / "in.txt", "on a disk with block I/O only\n");
  Tool("mcopy -i " + Path.string() + " " + (Dir / "in.txt").string() + " ::in.txt");
  // Block I/O alone, as a RAM disk offers it.
  MemoryDisk Disk(ImageBytes(Path));
  kest::dxe::Platform Host;
  EFI_BOOT_SERVICES *Bs = Host.SystemTable()->BootServices;
  kest::storage::PlatformStorage Storage(Host);  // its drivers, the FAT driver among them
  EFI_HANDLE Handle = nullptr;
  // A null handle asks for a new one, which then carries block I/O and nothing else.
  ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid),
                                         EFI_NATIVE_INTERFACE, Disk.BlockIo()),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // The image has no partition table, so the file system is expected on the disk's own handle, not
  // on a child.
  ASSERT_EQ(Bs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid),
                               &Interface),
            EFI_SUCCESS);
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(Root, "IN.TXT"), "on a disk with block I/O only\n");
  WriteAll(Root, "out.txt", "written back\n");
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  EXPECT_EQ(Bs->DisconnectController(Handle, nullptr, nullptr), EFI_SUCCESS);
  // After the disconnect the protocol must be gone from the handle, which itself lives on through
  // its block I/O.
  EXPECT_NE(Bs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid),
                               &Interface),
            EFI_SUCCESS);
  // The interface points into Disk, a local of this test, so it is withdrawn before Disk is
  // destroyed.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid),
                                           Disk.BlockIo()),
            EFI_SUCCESS);
  // The flushed volume, back on the host, passes fsck and shows the new file to mtools.
  std::vector<uint8_t> After((Disk.Media().LastBlock + 1) * 512);
  ASSERT_EQ(Disk.BlockIo()->ReadBlocks(Disk.BlockIo(), 0, 0, After.size(), After.data()),
            EFI_SUCCESS);
  // The stream is a temporary that closes at the end of the statement, so the whole image is on
  // the host before fsck.fat opens it.
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(After.data()),
             static_cast<std::streamsize>(After.size()));
  int Status = 0;
  std::string Fsck = Tool("fsck.fat -n " + Path.string(), &Status);
  EXPECT_EQ(Status, 0) << Fsck;
  EXPECT_EQ(Tool("mtype -i " + Path.string() + " ::out.txt"), "written back\n");
}

}  // namespace
