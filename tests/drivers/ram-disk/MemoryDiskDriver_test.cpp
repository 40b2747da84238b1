// MemoryDiskDriver on the host platform: its page "RAM Disk Configuration" walked through the
// form browser by a scripted user, disks made raw and from a file picked with the driver's own
// file explorer, removed from the page, and the unload that takes everything back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/RamDisk.h"
#include "Protocol/SimpleFileSystem.h"
#include "host/devices/AcpiTables.h"
#include "host/storage/PlatformStorage.h"
#include "tests/host/hii/BrowserSession.h"
#include "tests/host/storage/FatFixture.h"

namespace kest::hii::test {
namespace {

using Screen = BrowserSession::Screen;
using storage::test::TemporaryDirectory;
using storage::test::Tool;
using Bytes = std::vector<uint8_t>;

// These are the byte sequences a terminal sends for cursor down and page up; kEscape is the lone
// byte that both of them begin with.
constexpr char kDown[] = "\x1b[B";
constexpr char kPageUp[] = "\x1b[5~";
constexpr char kEscape[] = "\x1b";

// PackageLists compares this with the first 16 bytes of an exported package list, which is how
// Page finds the driver's form set.
constexpr EFI_GUID kFormSetGuid = {
    0x2A46715F, 0x3581, 0x4A55, {0x8E, 0x73, 0x2B, 0x76, 0x9A, 0xAA, 0x30, 0xC5}};
constexpr EFI_GUID kDriverFileGuid = {
    0x28A03FF4, 0x12B3, 0x4305, {0xA4, 0x17, 0xBB, 0x1A, 0x4F, 0x94, 0x08, 0x1E}};
constexpr EFI_GUID kExplorerGuid = {
    0xFE561596, 0xE6BF, 0x41A6, {0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0}};
// The UEFI event group for ready-to-boot; an event created with it belongs to the same group as
// the driver's own.
constexpr EFI_GUID kReadyToBootGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
// The disk type handed to Register when a disk is made through the protocol and not on the page.
constexpr EFI_GUID kVirtualDisk = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};

// Statements of the main form, in the order the highlight walks them.
constexpr int kMemoryType = 0, kCreateRaw = 1, kCreateFromFile = 2, kFirstDisk = 3;
// In a directory of the explorer the first entry follows the "new" entries and a blank line.
constexpr int kFirstExplorerEntry = 3;

// Page Up comes first so that Index counts from the top, wherever the highlight was left.
// Choose(kCreateFromFile), with index 2, gives Page Up, Down, Down, Enter.
std::string Choose(int Index) {
  std::string Keys = kPageUp;
  for (int Step = 0; Step < Index; Step++) Keys += kDown;
  return Keys + "\r";
}

auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
auto NotShowing(std::u16string Text) {
  return [Text](const Screen &S) { return !Shows(S, Text); };
}
auto Both(std::function<bool(const Screen &)> A, std::function<bool(const Screen &)> B) {
  return [A, B](const Screen &S) { return A(S) && B(S); };
}

// A path that cannot be opened gives an empty vector and no error, so a wrong path shows up later,
// as a size or content mismatch.
Bytes ReadHost(const std::filesystem::path &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(Stream), {});
}

// The driver's firmware volume: its file's raw section is the SSDT the build compiled.
Bytes gSsdt;
[[nodiscard]] EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                            const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                            UINTN Instance, VOID **Buffer, UINTN *Size,
                                            UINT32 *Authentication);
// ReadSection is a plain protocol function with no access to the fixture, so SetUp leaves the boot
// services here before it installs the volume.
EFI_BOOT_SERVICES *gBoot = nullptr;
EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name,
                              EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                              UINT32 *Authentication) {
  // One section exists: instance 0 of the raw type in the driver's file. A caller that counts
  // instances upwards gets EFI_NOT_FOUND at instance 1 and stops there.
  if (std::memcmp(Name, &kDriverFileGuid, 16) != 0 || Type != EFI_SECTION_RAW || Instance > 0) {
    return EFI_NOT_FOUND;
  }
  // The section goes out in pool memory, as the firmware volume protocol does for a caller that
  // passes a null buffer pointer; the caller owns it from then on and frees it.
  if (EFI_ERROR(gBoot->AllocatePool(EfiBootServicesData, gSsdt.size(), Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(*Buffer, gSsdt.data(), gSsdt.size());
  *Size = gSsdt.size();
  *Authentication = 0;
  return EFI_SUCCESS;
}

// An event of type EVT_NOTIFY_SIGNAL needs a notify function, even when the event exists just to
// be signalled.
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

// One disk as the platform sees it: its range and its blocks.
struct Disk {
  // End is the address of the last byte, not one past it, so a disk holds End - Start + 1 bytes.
  UINT64 Start = 0, End = 0;
  // Borrowed from the handle: valid while the disk stays registered, and not to be used after the
  // disk is removed or the driver unloaded.
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_HANDLE Handle = nullptr;
};

// A platform with ACPI tables and a made-up firmware volume, on which a test starts the driver
// itself. Tests that need files on a volume set up Storage_ before they start the driver. The
// helpers then look at the result from outside the driver, through device paths, Block I/O, the
// memory map, the HII database and the ACPI tables.
class MemoryDiskDriver : public testing::Test {
 protected:
  void SetUp() override {
    gSsdt = ReadHost(KEST_RAM_DISK_SSDT_AML);
    ASSERT_EQ(Session_.Open(), EFI_SUCCESS);
    // Boot() goes through the session's platform, so this has to follow Open().
    gBoot = Boot();
    Acpi_.emplace(Host());
    ASSERT_EQ(Acpi_->Install(), EFI_SUCCESS);
    Volume_.ReadSection = ReadSection;
    // VolumeHandle_ is null on entry, so the call creates a new handle and stores it there;
    // StartDriver later names it as the driver's device.
    ASSERT_EQ(Host().Handles.InstallMultipleProtocolInterfaces(
                  &VolumeHandle_, {{&gEfiFirmwareVolume2ProtocolGuid, &Volume_}}),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // Unload() clears Driver_ when it succeeds, so a test that unloaded the driver itself does not
    // have it unloaded a second time here.
    if (Driver_ != nullptr) {
      EXPECT_EQ(Host().Images.UnloadImage(Driver_), EFI_SUCCESS);
    }
    // The volumes go after the driver, so they are still present while it unloads.
    Storage_.reset();
  }

  dxe::Platform &Host() { return Session_.Host(); }
  EFI_BOOT_SERVICES *Boot() { return Host().BootServices(); }

  // A host directory as a volume, holding a FAT image of Size KiB that mkfs.vfat made (with a
  // file that mtools put in) as "fat.img".
  std::filesystem::path AddVolumeWithImage(unsigned KiB) {
    std::filesystem::path Image = Dir_ / "fat.img";
    // The size is counted in KiB: 1024 makes an image of 1,048,576 bytes. The -C option creates
    // the file, so it must not exist yet.
    Tool("mkfs.vfat -C -n KESTRAM " + Image.string() + " " + std::to_string(KiB));
    std::ofstream(Dir_ / "note.txt") << "carried by the RAM disk\n";
    Tool("mcopy -i " + Image.string() + " " + (Dir_ / "note.txt").string() + " ::NOTE.TXT");
    // With the note gone from the host directory, fat.img is the one file in the volume's root,
    // and kFirstExplorerEntry lands on it.
    std::filesystem::remove(Dir_ / "note.txt");
    Storage_.emplace(Host());
    std::string Error;
    // An EXPECT and not an ASSERT, because the gtest ASSERT macros return without a value and this
    // method returns the path.
    EXPECT_NE(Storage_->AddVolume(Dir_.Path(), &Error), nullptr) << Error;
    return Image;
  }

  void StartDriver() {
    std::string Error;
    // Loading and starting are separate calls so that the loaded image protocol can be changed in
    // between, before the driver's entry point runs.
    ASSERT_EQ(Host().Images.LoadFile(KEST_MEMORY_DISK_DRIVER, dxe::ImageServices::Kind::Driver,
                                     &Driver_, &Error),
              EFI_SUCCESS)
        << Error;
    // The driver reads its SSDT from the volume it was loaded from.
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    ASSERT_EQ(Boot()->HandleProtocol(Driver_, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                     (VOID **)&Loaded),
              EFI_SUCCESS);
    // The image came from a host file, so its device is set by hand to the handle that carries
    // ReadSection. After StartImage this would be too late for anything the entry point reads.
    Loaded->DeviceHandle = VolumeHandle_;
    ASSERT_EQ(Host().Images.StartImage(Driver_, nullptr, nullptr), EFI_SUCCESS);
  }
  [[nodiscard]] EFI_STATUS Unload() {
    EFI_STATUS Status = Host().Images.UnloadImage(Driver_);
    // After a failed unload the handle is kept, so TearDown tries again and reports the failure
    // too.
    if (!EFI_ERROR(Status)) Driver_ = nullptr;
    return Status;
  }

  EFI_RAM_DISK_PROTOCOL *RamDisk() {
    VOID *Interface = nullptr;
    EXPECT_EQ(Boot()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiRamDiskProtocolGuid), nullptr,
                                     &Interface),
              EFI_SUCCESS);
    return static_cast<EFI_RAM_DISK_PROTOCOL *>(Interface);
  }

  // Signalling one event of an event group signals the whole group. The helper therefore makes a
  // throwaway member, signals it to run whatever notifies the driver has registered, and closes
  // it.
  void ReadyToBoot() {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(Boot()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr,
                                    &kReadyToBootGuid, &Event),
              EFI_SUCCESS);
    ASSERT_EQ(Boot()->SignalEvent(Event), EFI_SUCCESS);
    ASSERT_EQ(Boot()->CloseEvent(Event), EFI_SUCCESS);
  }

  // The package lists of a GUID, in database order.
  std::vector<EFI_HII_HANDLE> PackageLists(const EFI_GUID &Guid) {
    EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
    EXPECT_EQ(Boot()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid), nullptr,
                                     (VOID **)&Database),
              EFI_SUCCESS);
    // Room for 32 handles; with more lists in the database the call would report a buffer that is
    // too small and the expectation below would fail.
    EFI_HII_HANDLE Handles[32] = {};
    UINTN Size = sizeof(Handles);
    EXPECT_EQ(
        Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles),
        EFI_SUCCESS);
    std::vector<EFI_HII_HANDLE> Found;
    // The call changed Size from the buffer's capacity to the bytes it filled, so the division
    // gives the number of handles returned.
    for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); Index++) {
      Bytes List(256 * 1024);
      UINTN ListSize = List.size();
      // An exported list starts with its GUID, so comparing the first 16 bytes identifies it. A
      // list that does not fit in the 256 KiB buffer makes the export fail and is passed over.
      if (!EFI_ERROR(Database->ExportPackageLists(Database, Handles[Index], &ListSize,
                                                  (EFI_HII_PACKAGE_LIST_HEADER *)List.data())) &&
          std::memcmp(List.data(), &Guid, sizeof(EFI_GUID)) == 0) {
        Found.push_back(Handles[Index]);
      }
    }
    return Found;
  }
  // The handle is looked up afresh on each call. Use this where exactly one list is expected; a
  // check that the page is gone calls PackageLists directly, since zero lists fail the expectation
  // here.
  EFI_HII_HANDLE Page() {
    std::vector<EFI_HII_HANDLE> Found = PackageLists(kFormSetGuid);
    EXPECT_EQ(Found.size(), 1u) << "the page's package list is not there once";
    return Found.empty() ? nullptr : Found[0];
  }

  // The RAM disks the platform has, in handle order.
  std::vector<Disk> Disks() {
    std::vector<Disk> Found;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // When no handle has Block I/O the lookup fails, which here means that there are no disks, not
    // that the test failed.
    if (EFI_ERROR(Boot()->LocateHandleBuffer(ByProtocol,
                                             const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid),
                                             nullptr, &Count, &Handles))) {
      return Found;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Path = nullptr, *BlockIo = nullptr;
      // Handles with Block I/O but no device path cannot be told apart as RAM disks, so they are
      // skipped.
      if (EFI_ERROR(Boot()->HandleProtocol(
              Handles[Index], const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Path)) ||
          EFI_ERROR(Boot()->HandleProtocol(
              Handles[Index], const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), &BlockIo))) {
        continue;
      }
      // A device path node begins with its type, its subtype and a two-byte little-endian length
      // that includes this header. Length bytes 0x26 and 0x00 move on by 38 bytes. The walk ends
      // at the end node.
      for (auto *Node = static_cast<const UINT8 *>(Path); Node[0] != END_DEVICE_PATH_TYPE;
           Node += Node[2] | Node[3] << 8) {
        // The node may stand anywhere in the path, so a handle for a partition on a RAM disk would
        // be counted as well.
        if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_RAM_DISK_DP) {
          Disk One;
          // The start address follows the 4-byte header and the end address follows that at offset
          // 12. They are copied bytewise because node fields are packed and may be unaligned.
          std::memcpy(&One.Start, Node + 4, 8);
          std::memcpy(&One.End, Node + 12, 8);
          One.BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(BlockIo);
          One.Handle = Handles[Index];
          Found.push_back(One);
        }
      }
    }
    (void)Boot()->FreePool(Handles);
    return Found;
  }

  Bytes Contents(const Disk &One) {
    // LastBlock is an index, hence the added one: 512-byte blocks with LastBlock 7 give 512 * 8 =
    // 4096 bytes.
    Bytes Data(One.BlockIo->Media->BlockSize * (One.BlockIo->Media->LastBlock + 1));
    EXPECT_EQ(One.BlockIo->ReadBlocks(One.BlockIo, One.BlockIo->Media->MediaId, 0, Data.size(),
                                      Data.data()),
              EFI_SUCCESS);
    return Data;
  }

  // Pages of a memory type in the memory map.
  UINT64 PagesOf(EFI_MEMORY_TYPE Type) {
    UINTN Size = 0, Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    // The first call passes no room on purpose: it fails with EFI_BUFFER_TOO_SMALL and fills in
    // the size of the map and of a descriptor.
    EXPECT_EQ(Boot()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
              EFI_BUFFER_TOO_SMALL);
    // The 16 spare descriptors leave room for a map that grows between the two calls.
    Bytes Map(Size + 16 * DescriptorSize);
    Size = Map.size();
    EXPECT_EQ(Boot()->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map.data(), &Key,
                                   &DescriptorSize, &Version),
              EFI_SUCCESS);
    UINT64 Pages = 0;
    // The step is the DescriptorSize the platform reported, not sizeof(EFI_MEMORY_DESCRIPTOR),
    // because UEFI lets descriptors be larger than the structure.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      auto *Descriptor = (EFI_MEMORY_DESCRIPTOR *)(Map.data() + Offset);
      if (Descriptor->Type == UINT32(Type)) Pages += Descriptor->NumberOfPages;
    }
    return Pages;
  }

  std::vector<std::string> TableSignatures() {
    std::vector<std::string> Signatures;
    for (const auto &Table : Acpi_->Tables()) {
      // An ACPI table begins with its four-character signature, which has no terminating zero, so
      // the length is given explicitly.
      Signatures.emplace_back(reinterpret_cast<const char *>(Table.Bytes.data()), 4);
    }
    return Signatures;
  }

  // Declared first and so destroyed last: the ACPI tables and the storage below are built on this
  // session's platform and must go before it.
  BrowserSession Session_;
  TemporaryDirectory Dir_;
  std::optional<devices::AcpiTables> Acpi_;
  std::optional<storage::PlatformStorage> Storage_;
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume_{};
  EFI_HANDLE VolumeHandle_ = nullptr;
  EFI_HANDLE Driver_ = nullptr;
};

// The screen's text without blanks: the page wraps a disk's prompt at its own place.
std::u16string Squeezed(const std::vector<std::u16string> &Rows) {
  std::u16string All;
  // Rows are joined with nothing between them, so a prompt broken over two rows becomes one piece
  // again: "RAM Disk 0: [X] [0x1000," and "0x1FFF]" turn into "RAMDisk0:[X][0x1000,0x1FFF]".
  for (const auto &Row : Rows) All += Row;
  std::erase(All, u' ');
  return All;
}
std::vector<std::u16string> RowsOf(const Screen &S) {
  std::vector<std::u16string> Rows;
  for (UINTN Row = 0; Row < S.Rows(); Row++) Rows.push_back(S.RowText(Row));
  return Rows;
}

// The check box of the disk at Index, "  RAM Disk %d: [0x%lx, 0x%lx]", checked or not.
bool Lists(const std::vector<std::u16string> &Rows, int Index, const Disk &One) {
  // Two full 64-bit addresses take 39 characters and the terminator, so 64 is enough. The
  // hexadecimal digits are upper case, and the search is case-sensitive.
  char Range[64];
  std::snprintf(Range, sizeof(Range), "[0x%llX,0x%llX]", (unsigned long long)One.Start,
                (unsigned long long)One.End);
  std::u16string All = Squeezed(Rows);
  std::string Prompt = "RAMDisk" + std::to_string(Index) + ":";
  // The box stands between the prompt and the range. Squeezed removes the blank inside an
  // unchecked one, so "[ ]" has to be searched for as "[]".
  for (const char *Box : {"[]", "[X]"}) {
    std::string Want = Prompt + Box + Range;
    if (All.find(std::u16string(Want.begin(), Want.end())) != std::u16string::npos) return true;
  }
  return false;
}
auto Listing(int Index, Disk One) {
  // The disk is captured by value, so the check can outlive the Disk it was made from.
  return [Index, One](const Screen &S) { return Lists(RowsOf(S), Index, One); };
}

TEST_F(MemoryDiskDriver, AFatImageLoadedFromAFileReadsBackByteForByteAndMounts) {
  std::filesystem::path Image = AddVolumeWithImage(1024);
  StartDriver();
  // The volume list needs a bare Enter, since the volume wanted is the one already highlighted; in
  // the root the highlight must first be moved past the explorer's own entries.
  ASSERT_EQ(
      Session_.Browse(Page(),
                      {{"the page", Showing(u"RAM Disk HII Main Screen"), Choose(kCreateFromFile)},
                       {"the volume list", Showing(u"File Explorer"), "\r"},
                       {"the volume's root", Showing(u"fat.img"), Choose(kFirstExplorerEntry)},
                       {"the page with the disk", Showing(u"RAM Disk 0:"), kEscape}}),
      EFI_SUCCESS);
  std::vector<Disk> Found = Disks();
  ASSERT_EQ(Found.size(), 1u);
  Bytes Want = ReadHost(Image);
  EXPECT_EQ(Found[0].End - Found[0].Start + 1, Want.size());
  EXPECT_EQ(Found[0].BlockIo->Media->BlockSize, 512u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two vectors of a mebibyte each,
  // which EXPECT_EQ would attempt.
  EXPECT_TRUE(Contents(Found[0]) == Want) << "the disk holds other bytes than the file";
  // The page listed it with its range.
  EXPECT_TRUE(Lists(Session_.Seen.back(), 0, Found[0]));

  // The platform's FAT driver mounted it: a file written through it is on the disk, whose bytes
  // fsck.fat passes and mtools lists.
  VOID *Interface = nullptr;
  ASSERT_EQ(
      Boot()->HandleProtocol(Found[0].Handle,
                             const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), &Interface),
      EFI_SUCCESS);
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  EXPECT_EQ(storage::test::ReadAll(Root, "NOTE.TXT"), "carried by the RAM disk\n");
  storage::test::WriteAll(Root, "Written on the RAM disk.txt", "through the page's disk\n");
  // Closing flushes what was written, so the blocks read for the dump below include the new file.
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  std::filesystem::path Dump = Dir_ / "dump.img";
  // Read again from the disk, because the write through the file system changed it since the
  // comparison with the image.
  Bytes Now = Contents(Found[0]);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tools open the dump.
  std::ofstream(Dump, std::ios::binary)
      .write(reinterpret_cast<const char *>(Now.data()), std::streamsize(Now.size()));
  Tool("fsck.fat -n " + Dump.string());
  std::string Listing = Tool("mdir -b -i " + Dump.string() + " ::");
  EXPECT_NE(Listing.find("::/NOTE.TXT"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("::/Written on the RAM disk.txt"), std::string::npos) << Listing;
}

// A raw disk of the default size: 4096 bytes of 512-byte blocks, empty even when the pool it
// comes from held other data before.
TEST_F(MemoryDiskDriver, ARawDiskOfTheDefaultSizeIsEightEmptyBlocks) {
  StartDriver();
  VOID *Earlier = nullptr;
  ASSERT_EQ(Boot()->AllocatePool(EfiBootServicesData, 4096, &Earlier), EFI_SUCCESS);
  // The pattern makes leftovers visible: if the driver's disk gets this memory back and does not
  // clear it, the comparison with zeros fails.
  std::memset(Earlier, 0xA5, 4096);
  ASSERT_EQ(Boot()->FreePool(Earlier), EFI_SUCCESS);
  ASSERT_EQ(Session_.Browse(Page(),
                            {{"the page", Showing(u"RAM Disk HII Main Screen"), Choose(kCreateRaw)},
                             {"the raw form", Showing(u"Add A Raw RAM Disk"), Choose(1)},
                             {"the page with the disk", Showing(u"RAM Disk 0:"), kEscape}}),
            EFI_SUCCESS);
  std::vector<Disk> Found = Disks();
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0].End - Found[0].Start + 1, 4096u);
  EXPECT_EQ(Found[0].BlockIo->Media->BlockSize, 512u);
  // 4096 / 512 = 8 blocks, numbered 0 to 7.
  EXPECT_EQ(Found[0].BlockIo->Media->LastBlock, 7u);
  EXPECT_TRUE(Contents(Found[0]) == Bytes(4096, 0)) << "the raw disk shows earlier pool contents";
}

// Three disks registered through the protocol are listed in order; checking the first and the
// last and removing them leaves the middle one, now disk 0.
TEST_F(MemoryDiskDriver, RemovingTwoCheckedDisksOfThreeLeavesOneListedAsDiskZero) {
  StartDriver();
  std::vector<VOID *> Buffers(3);
  // The memory belongs to the test: Register is given an address and a size, and the test itself
  // frees the three buffers at the end.
  for (VOID *&Buffer : Buffers) {
    ASSERT_EQ(Boot()->AllocatePool(EfiBootServicesData, 8192, &Buffer), EFI_SUCCESS);
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EFI_GUID Type = kVirtualDisk;
    ASSERT_EQ(RamDisk()->Register(UINT64(UINTN(Buffer)), 8192, &Type, nullptr, &Path), EFI_SUCCESS);
  }
  std::vector<Disk> Before = Disks();
  ASSERT_EQ(Before.size(), 3u);
  Disk Middle;
  for (const Disk &One : Before) {
    // Disks() returns handle order, which need not be the order of registration, so the middle
    // disk is recognised by its start address.
    if (One.Start == UINT64(UINTN(Buffers[1]))) Middle = One;
  }
  // Just the range is filled in, which is all that Listing compares. The last byte of an 8192-byte
  // disk is at start + 8191.
  Disk First{UINT64(UINTN(Buffers[0])), UINT64(UINTN(Buffers[0])) + 8191};
  Disk Last{UINT64(UINTN(Buffers[2])), UINT64(UINTN(Buffers[2])) + 8191};
  // The three check boxes are statements 3, 4 and 5, so kFirstDisk + 2 is the last disk and
  // kFirstDisk + 3, statement 6, is the removal entry below them. Afterwards the remaining disk is
  // numbered from 0 again, and no disk 1 may be shown.
  ASSERT_EQ(Session_.Browse(
                Page(),
                {{"the page with three disks", Both(Listing(0, First), Listing(2, Last)),
                  Choose(kFirstDisk)},
                 {"the first checked", Showing(u"[X]"), Choose(kFirstDisk + 2)},
                 {"the last checked", Showing(u"Remove selected"), Choose(kFirstDisk + 3)},
                 {"one disk left", Both(Listing(0, Middle), NotShowing(u"RAM Disk 1:")), kEscape}}),
            EFI_SUCCESS);
  std::vector<Disk> After = Disks();
  ASSERT_EQ(After.size(), 1u);
  EXPECT_EQ(After[0].Start, Middle.Start);
  for (VOID *Buffer : Buffers) EXPECT_EQ(Boot()->FreePool(Buffer), EFI_SUCCESS);
}

// After ready-to-boot a disk the page makes in reserved memory is in the NFIT at once; the
// unload takes the disk, its NFIT entry and the SSDT back.
TEST_F(MemoryDiskDriver, TheUnloadTakesTheNfitAndTheSsdtBack) {
  StartDriver();
  ReadyToBoot();
  // In the list of memory types, one Down from the current choice reaches Reserved. The type has
  // to be chosen before the raw form is opened, since it applies to the disk made there.
  ASSERT_EQ(Session_.Browse(
                Page(), {{"the page", Showing(u"RAM Disk HII Main Screen"), Choose(kMemoryType)},
                         {"the memory types", Showing(u"Reserved"), std::string(kDown) + "\r"},
                         {"reserved chosen", Showing(u"<Reserved>"), Choose(kCreateRaw)},
                         {"the raw form", Showing(u"Add A Raw RAM Disk"), Choose(1)},
                         {"the page with the disk", Showing(u"RAM Disk 0:"), kEscape}}),
            EFI_SUCCESS);
  ASSERT_EQ(Disks().size(), 1u);
  // The whole list is compared, so an additional table or a second copy of either would fail as
  // well, and so would the other order.
  EXPECT_EQ(TableSignatures(), (std::vector<std::string>{"SSDT", "NFIT"}));
  EXPECT_EQ(PackageLists(kExplorerGuid).size(), 1u);
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_TRUE(Disks().empty());
  // Nothing but the driver's tables was in the list compared above, so after the unload it must be
  // empty and not merely shorter.
  EXPECT_TRUE(TableSignatures().empty());
  EXPECT_TRUE(PackageLists(kFormSetGuid).empty());
  EXPECT_TRUE(PackageLists(kExplorerGuid).empty());
}

// Unloaded before ready-to-boot, the driver leaves no notify behind to run in an image that is
// gone.
TEST_F(MemoryDiskDriver, AnUnloadBeforeReadyToBootLeavesNoNotifyBehind) {
  StartDriver();
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  // The signal comes after the unload on purpose: a notify still registered would now be called,
  // and a table it installed would show up below.
  ReadyToBoot();
  EXPECT_TRUE(TableSignatures().empty());
}

// A second instance finds the protocol and ends; the first keeps its page and its explorer.
TEST_F(MemoryDiskDriver, ASecondInstanceEndsWithAlreadyStartedAndTheFirstWorksOn) {
  AddVolumeWithImage(512);
  StartDriver();
  // Kept apart from Driver_, so TearDown still unloads the first instance. UEFI's StartImage
  // itself unloads a driver whose entry point returns an error.
  EFI_HANDLE Second = nullptr;
  std::string Error;
  ASSERT_EQ(Host().Images.LoadFile(KEST_MEMORY_DISK_DRIVER, dxe::ImageServices::Kind::Driver,
                                   &Second, &Error),
            EFI_SUCCESS)
      << Error;
  EXPECT_EQ(Host().Images.StartImage(Second, nullptr, nullptr), EFI_ALREADY_STARTED);
  // Exactly one list rules out both mistakes: a second explorer left behind by the instance that
  // ended, and the first one's explorer removed along with it.
  EXPECT_EQ(PackageLists(kExplorerGuid).size(), 1u);
  ASSERT_EQ(
      Session_.Browse(Page(),
                      {{"the page", Showing(u"RAM Disk HII Main Screen"), Choose(kCreateFromFile)},
                       {"the volume list", Showing(u"File Explorer"), "\r"},
                       {"the volume's root", Showing(u"fat.img"), Choose(kFirstExplorerEntry)},
                       {"the page with the disk", Showing(u"RAM Disk 0:"), kEscape}}),
      EFI_SUCCESS);
  EXPECT_EQ(Disks().size(), 1u);
}

// An empty file makes no disk: the page says the disk could not be registered.
TEST_F(MemoryDiskDriver, AnEmptyFileMakesNoDisk) {
  // The file is created with no bytes and is alone in the directory, so it takes the place fat.img
  // has in the other tests, at kFirstExplorerEntry.
  std::ofstream(Dir_ / "empty.img").close();
  Storage_.emplace(Host());
  std::string Error;
  ASSERT_NE(Storage_->AddVolume(Dir_.Path(), &Error), nullptr) << Error;
  StartDriver();
  // The last step also asks for the message to be gone, so it is not satisfied while the pop-up
  // still lies over the page.
  ASSERT_EQ(
      Session_.Browse(
          Page(), {{"the page", Showing(u"RAM Disk HII Main Screen"), Choose(kCreateFromFile)},
                   {"the volume list", Showing(u"File Explorer"), "\r"},
                   {"the volume's root", Showing(u"empty.img"), Choose(kFirstExplorerEntry)},
                   {"the pop-up", Showing(u"Fail to register the newly created RAM disk!"), "\r"},
                   {"the page again",
                    Both(Showing(u"RAM Disk HII Main Screen"), NotShowing(u"Fail to")), kEscape}}),
      EFI_SUCCESS);
  EXPECT_TRUE(Disks().empty());
}

// A file that cannot be read whole makes no disk: the pop-up says so, and the memory taken for
// it is given back.
TEST_F(MemoryDiskDriver, AFileThatCannotBeReadMakesNoDiskAndKeepsNoMemory) {
  AddVolumeWithImage(2048);
  // The offset 1 << 20 is 1,048,576, the middle of the 2,097,152-byte image, so the fault lies
  // well inside the file and not at its start.
  Storage_->Volume(0)->Faults().FailReadAt("fat.img", 1 << 20);
  StartDriver();
  // Counted after the driver has started, so that whatever its start takes is part of the baseline
  // and the difference comes from the attempt on the page.
  UINT64 ReservedBefore = PagesOf(EfiReservedMemoryType);
  ASSERT_EQ(
      Session_.Browse(
          Page(),
          {{"the page", Showing(u"RAM Disk HII Main Screen"), Choose(kMemoryType)},
           {"the memory types", Showing(u"Reserved"), std::string(kDown) + "\r"},
           {"reserved chosen", Showing(u"<Reserved>"), Choose(kCreateFromFile)},
           {"the volume list", Showing(u"File Explorer"), "\r"},
           {"the volume's root", Showing(u"fat.img"), Choose(kFirstExplorerEntry)},
           {"the pop-up", Showing(u"File content read error!"), "\r"},
           {"the page again",
            Both(Showing(u"RAM Disk HII Main Screen"), NotShowing(u"File content read error!")),
            kEscape},
           // The memory type chosen is a change the browser offers to keep.
           {"the question on leaving", Showing(u"'N' to discard and exit"), "n"}}),
      EFI_SUCCESS);
  EXPECT_TRUE(Disks().empty());
  // A disk buffer left behind would show clearly: 2 MiB is 512 pages of 4 KiB.
  EXPECT_EQ(PagesOf(EfiReservedMemoryType), ReservedBefore);
}

}  // namespace
}  // namespace kest::hii::test
