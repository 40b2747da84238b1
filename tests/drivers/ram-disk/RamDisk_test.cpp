// RAM disks on the host platform: registration and its checks, block I/O on memory, the NFIT
// and SSDT in the host ACPI table store (read back by iasl), and FAT images made and checked
// by dosfstools and mtools that travel through the disk's block I/O.
#include "drivers/ram-disk/RamDisk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Pi/FirmwareFile.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "host/devices/AcpiTables.h"
#include "host/text/TextServices.h"
#include "support/base/debug/Debug.h"
#include "support/base/list/List.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace kest::test {
namespace {

using Bytes = std::vector<uint8_t>;
using devices::AcpiTables;

// The type GUID that the tests give their disks. It is constexpr, so a caller that needs an
// EFI_GUID * copies it into a local first, as Register does.
constexpr EFI_GUID kVirtualDisk = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};

// A file that cannot be opened gives an empty vector, because the stream iterator is at its end
// from the start. A tool that wrote no output therefore shows up as a failed size check or text
// search, not as an error here.
Bytes ReadFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(File), {});
}

// The stream's destructor flushes and closes the file before this returns, so a tool started by
// the next Shell call reads the complete contents.
void WriteFile(const std::string &Path, const Bytes &Data) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write((const char *)Data.data(), (std::streamsize)Data.size());
}

// Returns the wait status of std::system, so 0 means that the command ran and exited with 0. The
// redirection is appended as text and binds to the last command of an && chain. A command with its
// own "> file", such as the printf for one.txt, must not come last, or its output would go to
// /dev/null.
int Shell(const std::string &Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str());
}

// Captures stdout and stderr together, for searches and failure messages. The exit status is
// dropped, so a test that needs pass or fail runs the command through Shell as well.
std::string Output(const std::string &Command) {
  std::string Text;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  char Chunk[4096];
  size_t Count;
  // A pipe may deliver less than a full chunk, so the loop appends the count it got and stops only
  // when nothing more comes.
  while ((Count = fread(Chunk, 1, sizeof(Chunk), Pipe)) > 0) {
    Text.append(Chunk, Count);
  }
  pclose(Pipe);
  return Text;
}

// The driver's volume: its file's raw sections are an unrelated blob, then the SSDT.
Bytes gSsdt;
// Answers only for the driver's file name and raw sections 0 and 1. With the SSDT at instance 1, a
// driver that simply took the first raw section would get the blob and the SSDT checks would fail.
[[nodiscard]] EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                            const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                            UINTN Instance, VOID **Buffer, UINTN *Size,
                                            UINT32 *Authentication) {
  if (std::memcmp(Name, &gMemoryDiskDriverFileGuid, 16) != 0 || Type != EFI_SECTION_RAW ||
      Instance > 1) {
    return EFI_NOT_FOUND;
  }
  Bytes Other(64, 0x5A);
  // gSsdt is read at call time, so the AML that SetUp loads is what the driver gets, although
  // gVolume was built during static initialization.
  const Bytes &Section = Instance == 0 ? Other : gSsdt;
  // A new pool buffer is allocated whatever *Buffer held on entry; by the protocol's contract the
  // caller frees it.
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Section.size(), Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(*Buffer, Section.data(), Section.size());
  *Size = Section.size();
  *Authentication = 0;
  return EFI_SUCCESS;
}
// Only ReadSection is filled in. The other members stay null, so code under test that starts to
// use another volume service needs it added here first.
EFI_FIRMWARE_VOLUME2_PROTOCOL Volume() {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol = {};
  Protocol.ReadSection = ReadSection;
  return Protocol;
}
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = Volume();

class RamDiskTest : public ::testing::Test {
 protected:
  // Builds the firmware around the driver in dependency order: the volume with the SSDT, the
  // loaded image that leads to it, and the ACPI store, then the driver itself. The driver's
  // globals outlive a fixture, so they must be put back before each test.
  void SetUp() override {
    gSsdt = ReadFile(KEST_RAM_DISK_SSDT_AML);
    // Stops here if the AML file is missing or holds no more than a table header; the SSDT checks
    // would otherwise fail far from the cause.
    ASSERT_GT(gSsdt.size(), sizeof(EFI_ACPI_DESCRIPTION_HEADER));
    ASSERT_EQ(Text_.Install(Firmware_.Host, &TextHandle_), EFI_SUCCESS);
    EFI_HANDLE Device = Firmware_.NewHandle();
    ASSERT_EQ(Firmware_.Install(&Device, gEfiFirmwareVolume2ProtocolGuid, &gVolume), EFI_SUCCESS);
    // Links the image to the volume: from its own image handle the driver reaches this device
    // handle, and there the protocol whose ReadSection returns the SSDT.
    Loaded_.DeviceHandle = Device;
    ASSERT_EQ(Firmware_.Install(&Firmware_.Image, gEfiLoadedImageProtocolGuid, &Loaded_),
              EFI_SUCCESS);
    ASSERT_EQ(Acpi_.Install(), EFI_SUCCESS);
    DevicePathUtilitiesInitialize();
    RamDiskInitialize();
    // Firmware_ and Acpi_ are new for each test, so protocol pointers kept from the previous test
    // would refer to a store that no longer exists. A stale SSDT flag would likewise keep the
    // table out of the new store.
    mAcpiTableProtocol = nullptr;
    mAcpiSdtProtocol = nullptr;
    mRamDiskSsdtInstalled = FALSE;
    // The process ID and test name keep parallel runs apart. The folder is removed before it is
    // made, so files left by an earlier process with the same ID cannot satisfy a check.
    Scratch_ = "/tmp/kest-ramdisk-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(Shell("rm -rf '" + Scratch_ + "' && mkdir -p '" + Scratch_ + "'"), 0);
  }
  void TearDown() override { (void)Shell("rm -rf '" + Scratch_ + "'"); }

  // Calls the driver's check directly instead of signalling an event. Disks registered earlier are
  // published during this call, later ones by RamDiskRegister itself. The ASSERT leaves only this
  // helper, so the test body would go on without the check having run.
  void ReadyToBoot() {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
    RamDiskAcpiCheck(Event, nullptr);
  }

  // Disks in the NFIT tests need memory that the memory map reports as reserved; a disk on
  // ordinary heap memory stays out of the table. A page is 4 KiB, so Reserved(2) holds the
  // 8192-byte disk. EXPECT is used because ASSERT cannot return from a function with a result.
  UINT64 Reserved(UINTN Pages) {
    EFI_PHYSICAL_ADDRESS Address = 0;
    EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Address),
              EFI_SUCCESS);
    return Address;
  }

  // Registers a disk that must be accepted and returns its device path, or null after a recorded
  // failure. The new record is then the one Newest returns.
  EFI_DEVICE_PATH_PROTOCOL *Register(UINT64 Base, UINT64 Size,
                                     EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EFI_GUID Type = kVirtualDisk;
    EXPECT_EQ(RamDiskRegister(Base, Size, &Type, Parent, &Path), EFI_SUCCESS);
    return Path;
  }

  // Relies on the driver adding records at the tail of its list. On an empty list BackLink is the
  // list head itself, which is not inside a record, so call this only while a disk is registered.
  RAM_DISK_RECORD *Newest() {
    return CR(RamDiskList.BackLink, RAM_DISK_RECORD, Link, RAM_DISK_RECORD_SIGNATURE);
  }

  // Matches the four signature bytes at the start of a table. The results point into the store, so
  // the tests ask again after a call that may replace or remove a table.
  std::vector<const AcpiTables::Table *> TablesOf(const char *Signature) {
    std::vector<const AcpiTables::Table *> Found;
    for (const auto &Table : Acpi_.Tables()) {
      if (std::memcmp(Table.Bytes.data(), Signature, 4) == 0) {
        Found.push_back(&Table);
      }
    }
    return Found;
  }

  // iasl's disassembly of a table in the store.
  std::string Disassemble(const AcpiTables::Table &Table, const std::string &Name) {
    std::string Path = Scratch_ + "/" + Name;
    WriteFile(Path + ".dat", Table.Bytes);
    // iasl writes its output beside the input with the extension .dsl, which is the file read
    // next. Running it inside the scratch folder keeps its files under what TearDown removes.
    EXPECT_EQ(Shell("cd '" + Scratch_ + "' && iasl -d '" + Path + ".dat'"), 0);
    Bytes Text = ReadFile(Path + ".dsl");
    return std::string(Text.begin(), Text.end());
  }

  // Acpi_ is constructed from Firmware_.Host, so Firmware_ must be declared before it; it is then
  // also destroyed after it.
  ImagePlatform Firmware_;
  text::TextServices Text_;
  EFI_HANDLE TextHandle_ = nullptr;
  devices::AcpiTables Acpi_{Firmware_.Host};
  EFI_LOADED_IMAGE_PROTOCOL Loaded_ = {};
  std::string Scratch_;
};

// For 1000 = 8 * 125 the block size is 8 and the last block 124; 768 = 3 * 256 gives 256 and 2;
// the odd size 4097 falls to single bytes.
TEST_F(RamDiskTest, BlockSizeIsTheLargestPowerOfTwoUpTo512ThatDividesTheSize) {
  struct Case {
    UINT64 Size;
    UINT32 BlockSize;
    UINT64 LastBlock;
  };
  for (const Case &C : {Case{1u << 20, 512, 2047}, Case{1000, 8, 124}, Case{4097, 1, 4096},
                        Case{512, 512, 0}, Case{768, 256, 2}}) {
    SCOPED_TRACE(C.Size);
    // The base varies with the size, so the cases are different disks. No memory stands behind
    // these addresses: the test reads only the record and must not start block I/O.
    Register(0x100000 + C.Size * 16, C.Size);
    RAM_DISK_RECORD *Record = Newest();
    EXPECT_EQ(Record->Media.BlockSize, C.BlockSize);
    EXPECT_EQ(Record->Media.LastBlock, C.LastBlock);
    EXPECT_TRUE(Record->Media.MediaPresent);
    // Both protocols must point at the Media inside the record, since a change made there has to
    // be seen through either one.
    EXPECT_EQ(Record->BlockIo.Media, &Record->Media);
    EXPECT_EQ(Record->BlockIo2.Media, &Record->Media);
  }
}

TEST_F(RamDiskTest, RegisterRefusesBadArgumentsAndRangesPastTheTop) {
  EFI_GUID Type = kVirtualDisk;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  struct Case {
    UINT64 Base;
    UINT64 Size;
    EFI_GUID *Type;
    EFI_DEVICE_PATH_PROTOCOL **Path;
    EFI_STATUS Expected;
  };
  // The range check concerns the last byte. 0xFFFFFFFFFFFFF001 + 0xFFF wraps to 0 and is refused,
  // while 0xFFFFFFFFFFFFF000 + 0xFFF is exactly UINT64_MAX and is accepted. The accepted case
  // stays last because Path is examined after the loop.
  for (const Case &C : {
           Case{0x1000, 0, &Type, &Path, EFI_INVALID_PARAMETER},
           Case{0x1000, 0x1000, nullptr, &Path, EFI_INVALID_PARAMETER},
           Case{0x1000, 0x1000, &Type, nullptr, EFI_INVALID_PARAMETER},
           Case{0xFFFFFFFFFFFFF001ull, 0x1000, &Type, &Path, EFI_INVALID_PARAMETER},
           Case{0xFFFFFFFFFFFFF000ull, 0x1000, &Type, &Path, EFI_SUCCESS},
       }) {
    SCOPED_TRACE(C.Base);
    EXPECT_EQ(RamDiskRegister(C.Base, C.Size, C.Type, nullptr, C.Path), C.Expected);
  }
  const auto *Node = (const MEDIA_RAM_DISK_DEVICE_PATH *)Path;
  UINT64 Ending;
  // The node is a packed structure and keeps the address in 32-bit halves, so it is copied out
  // rather than read through a UINT64 pointer.
  std::memcpy(&Ending, Node->EndingAddr, 8);
  EXPECT_EQ(Ending, UINT64_MAX);
  // A RAM disk node is 38 bytes: a 4-byte header, two 8-byte addresses, a 16-byte type GUID and a
  // 2-byte instance number.
  EXPECT_EQ(Node->Header.Length[0], 38);
}

TEST_F(RamDiskTest, TheSameDiskRegistersOncePerParent) {
  EFI_GUID Type = kVirtualDisk;
  EFI_DEVICE_PATH_PROTOCOL *First = Register(0x200000, 0x1000);
  // Again starts out non-null, so the check for null below proves that the refused call cleared
  // the output.
  EFI_DEVICE_PATH_PROTOCOL *Again = First;
  EXPECT_EQ(RamDiskRegister(0x200000, 0x1000, &Type, nullptr, &Again), EFI_ALREADY_STARTED);
  EXPECT_EQ(Again, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *UnderParent = Register(0x200000, 0x1000, First);
  EXPECT_NE(UnderParent, nullptr);
  UINTN Count = 0;
  for (LIST_LINK *Link = RamDiskList.ForwardLink; Link != &RamDiskList; Link = Link->ForwardLink) {
    Count++;
  }
  // The disk without a parent and the one under First. The refused registration must leave no
  // record behind.
  EXPECT_EQ(Count, 2u);
}

TEST_F(RamDiskTest, BlockIoChecksInOrder) {
  std::vector<uint8_t> Disk(4096);
  for (size_t Index = 0; Index < Disk.size(); Index++) {
    Disk[Index] = (uint8_t)(Index * 7);
  }
  Register((UINT64)(UINTN)Disk.data(), Disk.size());
  EFI_BLOCK_IO_PROTOCOL *Io = &Newest()->BlockIo;
  uint8_t Buffer[1024];
  struct Case {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    VOID *Buffer;
    EFI_STATUS Expected;
  };
  for (const Case &C : {
           // The disk has 8 blocks, 0 to 7. A size of 0 succeeds even at block 1000000, so it is
           // decided before the range. At UINT64_MAX with two blocks the last block would wrap to
           // 0, and the request must still be refused. Blocks 6 and 7 are the last pair that fits.
           Case{1, 0, 512, Buffer, EFI_MEDIA_CHANGED},
           Case{0, 0, 512, nullptr, EFI_INVALID_PARAMETER},
           Case{0, 1000000, 0, Buffer, EFI_SUCCESS},
           Case{0, 0, 100, Buffer, EFI_BAD_BUFFER_SIZE},
           Case{0, 8, 512, Buffer, EFI_INVALID_PARAMETER},
           Case{0, 7, 1024, Buffer, EFI_INVALID_PARAMETER},
           Case{0, UINT64_MAX, 1024, Buffer, EFI_INVALID_PARAMETER},
           Case{0, 6, 1024, Buffer, EFI_SUCCESS},
       }) {
    SCOPED_TRACE(C.Lba);
    // The read comes first: in the successful case it fills Buffer, and the write then puts the
    // same bytes back, which keeps the disk's pattern for the checks below.
    EXPECT_EQ(Io->ReadBlocks(Io, C.MediaId, C.Lba, C.Size, C.Buffer), C.Expected);
    EXPECT_EQ(Io->WriteBlocks(Io, C.MediaId, C.Lba, C.Size, C.Buffer), C.Expected);
  }
  std::memset(Buffer, 0xA5, 512);
  ASSERT_EQ(Io->WriteBlocks(Io, 0, 3, 512, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Disk[3 * 512], 0xA5);
  // The first byte after the written block still has its pattern value, 14336 modulo 256 = 0, so
  // the write did not run over.
  EXPECT_EQ(Disk[4 * 512], (uint8_t)(4 * 512 * 7));
  // Set directly in the record. Both protocols share this Media, so the write through one and the
  // flush through the other are refused.
  Newest()->Media.ReadOnly = TRUE;
  EXPECT_EQ(Io->WriteBlocks(Io, 0, 3, 512, Buffer), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Newest()->BlockIo2.FlushBlocksEx(&Newest()->BlockIo2, nullptr), EFI_WRITE_PROTECTED);
}

TEST_F(RamDiskTest, BlockIo2CompletesTokensThatHaveAnEvent) {
  std::vector<uint8_t> Disk(1024, 0x11);
  Register((UINT64)(UINTN)Disk.data(), Disk.size());
  EFI_BLOCK_IO2_PROTOCOL *Io = &Newest()->BlockIo2;
  uint8_t Buffer[512];
  EXPECT_EQ(Io->ReadBlocksEx(Io, 0, 1, nullptr, 512, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Buffer[0], 0x11);
  // EFI_NOT_READY serves as a marker: a token without an event must keep it, because the request
  // is treated as a blocking one.
  EFI_BLOCK_IO2_TOKEN NoEvent = {nullptr, EFI_NOT_READY};
  EXPECT_EQ(Io->WriteBlocksEx(Io, 0, 0, &NoEvent, 512, Buffer), EFI_SUCCESS);
  EXPECT_EQ(NoEvent.TransactionStatus, EFI_NOT_READY);

  EFI_BLOCK_IO2_TOKEN Token = {nullptr, EFI_NOT_READY};
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Token.Event), EFI_SUCCESS);
  // The disk has two blocks, so block 5 is out of range. The error comes back from the call
  // itself, and the token must stay untouched with its event unsignalled, or a caller would see a
  // completion for a request that never started.
  EXPECT_EQ(Io->ReadBlocksEx(Io, 0, 5, &Token, 512, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Token.TransactionStatus, EFI_NOT_READY);
  EXPECT_EQ(gBS->CheckEvent(Token.Event), EFI_NOT_READY);
  EXPECT_EQ(Io->ReadBlocksEx(Io, 0, 1, &Token, 512, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Token.Event), EFI_SUCCESS);
  // The marker is set again, because the read has already stored EFI_SUCCESS and the flush would
  // otherwise prove nothing.
  Token.TransactionStatus = EFI_NOT_READY;
  EXPECT_EQ(Io->FlushBlocksEx(Io, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
}

// A parent path of one PCI node.
uint8_t gPciParent[] = {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, 0, 3, END_DEVICE_PATH_TYPE,
                        END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
// The PCI node, the RAM disk node and the end node: 48 bytes in all.
constexpr UINTN kChildPathSize = 6 + 38 + 4;
EFI_DEVICE_PATH_PROTOCOL *PciParent() { return (EFI_DEVICE_PATH_PROTOCOL *)gPciParent; }

TEST_F(RamDiskTest, UnregisterFindsTheNodeAndComparesTheRange) {
  EFI_DEVICE_PATH_PROTOCOL *Parent = Register(0x300000, 0x2000);
  EFI_DEVICE_PATH_PROTOCOL *Child = Register(0x400000, 0x1000, PciParent());
  EXPECT_EQ(RamDiskUnregister(nullptr), EFI_INVALID_PARAMETER);
  // Only an end node: a path without a RAM disk node is EFI_UNSUPPORTED, unlike one whose node
  // matches no disk.
  uint8_t NoNode[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  EXPECT_EQ(RamDiskUnregister((EFI_DEVICE_PATH_PROTOCOL *)NoNode), EFI_UNSUPPORTED);

  // A copy of the child's path whose ending address is one short.
  UINTN Size = kChildPathSize;
  Bytes OffByOne((uint8_t *)Child, (uint8_t *)Child + Size);
  // Skips the 6-byte PCI node. The end 0x400FFF becomes 0x400FFE, so the start still matches and
  // only a comparison of both ends can reject it.
  auto *Node = (MEDIA_RAM_DISK_DEVICE_PATH *)(OffByOne.data() + 6);
  Node->EndingAddr[0]--;
  EXPECT_EQ(RamDiskUnregister((EFI_DEVICE_PATH_PROTOCOL *)OffByOne.data()), EFI_NOT_FOUND);

  // The child's path: its RAM disk node sits behind the PCI node.
  Bytes Copy((uint8_t *)Child, (uint8_t *)Child + Size);
  // Passes a copy because the same path is tried once more after its disk is gone.
  EXPECT_EQ(RamDiskUnregister((EFI_DEVICE_PATH_PROTOCOL *)Copy.data()), EFI_SUCCESS);
  EXPECT_EQ(RamDiskUnregister(Parent), EFI_SUCCESS);
  EXPECT_EQ(RamDiskUnregister((EFI_DEVICE_PATH_PROTOCOL *)Copy.data()), EFI_NOT_FOUND);
}

// Two disks of one range and type under different parents: each path removes its own disk.
TEST_F(RamDiskTest, UnregisterTakesTheDiskOfTheGivenParent) {
  EFI_DEVICE_PATH_PROTOCOL *UnderParent = Register(0x600000, 0x1000, PciParent());
  RAM_DISK_RECORD *First = Newest();
  EFI_DEVICE_PATH_PROTOCOL *Plain = Register(0x600000, 0x1000);
  RAM_DISK_RECORD *Second = Newest();
  ASSERT_NE(First, Second);
  // Plain names the newer disk. A search that compared only range and type could take the older
  // one, and First would not be left as the newest.
  ASSERT_EQ(RamDiskUnregister(Plain), EFI_SUCCESS);
  ASSERT_EQ(Newest(), First);
  EXPECT_EQ(std::memcmp(Newest()->DevicePath, UnderParent, kChildPathSize), 0);
  // A path under a parent no disk has (a boot option's) still finds the disk by its range.
  Bytes Other((uint8_t *)UnderParent, (uint8_t *)UnderParent + kChildPathSize);
  // Byte 5 is the PCI node's device number: 3 becomes 9, giving a parent that no registered disk
  // has.
  Other[5] = 9;
  EXPECT_EQ(RamDiskUnregister((EFI_DEVICE_PATH_PROTOCOL *)Other.data()), EFI_SUCCESS);
  EXPECT_TRUE(IsListEmpty(&RamDiskList));
}

// Follows the tables through their whole life: nothing before the ready-to-boot check, one
// structure, two, one again, then none. Each structure is 56 bytes behind a 40-byte start, hence
// 96 and 152.
TEST_F(RamDiskTest, NfitGrowsAndShrinksWithDisksInReservedMemory) {
  UINT64 First = Reserved(1);
  UINT64 Second = Reserved(2);
  std::vector<uint8_t> Pool(4096);
  EFI_DEVICE_PATH_PROTOCOL *FirstPath = Register(First, 4096);
  // This disk lies in heap memory. It is registered throughout but must never add a structure, or
  // the first NFIT would have 152 bytes.
  Register((UINT64)(UINTN)Pool.data(), Pool.size());
  EXPECT_TRUE(Acpi_.Tables().empty());

  ReadyToBoot();
  ASSERT_EQ(TablesOf("SSDT").size(), 1u);
  ASSERT_EQ(TablesOf("NFIT").size(), 1u);
  const AcpiTables::Table *Nfit = TablesOf("NFIT")[0];
  ASSERT_EQ(Nfit->Bytes.size(), 96u);
  // An ACPI table's bytes, checksum included, add up to 0 modulo 256.
  uint8_t Sum = 0;
  for (uint8_t Byte : Nfit->Bytes) {
    Sum = (uint8_t)(Sum + Byte);
  }
  EXPECT_EQ(Sum, 0);
  std::string Small = Disassemble(*Nfit, "nfit96");
  EXPECT_NE(Small.find("[NFIT]"), std::string::npos) << Small;
  EXPECT_NE(Small.find("\"KORVU \""), std::string::npos) << Small;
  EXPECT_NE(Small.find("\"QUEND2  \""), std::string::npos) << Small;
  EXPECT_NE(Small.find("System Physical Address Range"), std::string::npos) << Small;
  std::string Ssdt = Disassemble(*TablesOf("SSDT")[0], "ssdt");
  EXPECT_NE(Ssdt.find("ACPI0012"), std::string::npos) << Ssdt;
  EXPECT_NE(Ssdt.find("\"RamDisk \""), std::string::npos) << Ssdt;

  // After the check a new disk in reserved memory goes in at once.
  EFI_DEVICE_PATH_PROTOCOL *SecondPath = Register(Second, 8192);
  ASSERT_EQ(TablesOf("NFIT").size(), 1u);
  ASSERT_EQ(TablesOf("NFIT")[0]->Bytes.size(), 152u);
  std::string Large = Disassemble(*TablesOf("NFIT")[0], "nfit152");
  char Length[32];
  // Gives 0000000000002000, the second disk's length as iasl prints a 64-bit field.
  snprintf(Length, sizeof(Length), "%016llX", (unsigned long long)8192);
  EXPECT_NE(Large.find(Length), std::string::npos) << Large;
  EXPECT_EQ(TablesOf("SSDT").size(), 1u);

  ASSERT_EQ(RamDiskUnregister(FirstPath), EFI_SUCCESS);
  ASSERT_EQ(TablesOf("NFIT").size(), 1u);
  const Bytes &Left = TablesOf("NFIT")[0]->Bytes;
  ASSERT_EQ(Left.size(), 96u);
  UINT64 Base;
  // The base address sits 32 bytes into the first structure. The second disk's structure must have
  // moved up into the place of the removed one.
  std::memcpy(&Base, Left.data() + 40 + 32, 8);
  EXPECT_EQ(Base, Second);
  // With the last structure gone the NFIT goes, and the SSDT with it, although the heap disk is
  // still registered.
  ASSERT_EQ(RamDiskUnregister(SecondPath), EFI_SUCCESS);
  EXPECT_TRUE(Acpi_.Tables().empty());
}

// A disk whose last byte is the last address has an end that wraps to 0: it is still not
// inside a reserved range that lies below it.
TEST_F(RamDiskTest, DiskAtTheTopOfTheAddressSpaceStaysOutOfTheNfit) {
  (void)Reserved(1);
  // Runs the check first, so that Register tries to publish at once. Without it the flag would be
  // false for any disk.
  ReadyToBoot();
  Register(0xFFFFFFFFFFFFF000ull, 0x1000);
  EXPECT_FALSE(Newest()->PublishedInNfit);
  EXPECT_TRUE(Acpi_.Tables().empty());
}

// Someone else removed the NFIT: the next disk makes a new one but no second SSDT.
TEST_F(RamDiskTest, ANewNfitAfterAForeignRemovalKeepsOneSsdt) {
  UINT64 First = Reserved(1);
  UINT64 Second = Reserved(1);
  ReadyToBoot();
  Register(First, 4096);
  ASSERT_EQ(TablesOf("NFIT").size(), 1u);
  // Removes the table by its key without telling the driver, so the driver has to notice by itself
  // that its NFIT is gone. The SSDT stays in the store.
  ASSERT_EQ(
      Acpi_.TableProtocol()->UninstallAcpiTable(Acpi_.TableProtocol(), TablesOf("NFIT")[0]->Key),
      EFI_SUCCESS);
  Register(Second, 4096);
  EXPECT_EQ(TablesOf("NFIT").size(), 1u);
  EXPECT_EQ(TablesOf("SSDT").size(), 1u);
}

// An NFIT that does not hold the disk's structure is left as it is, whatever its length.
TEST_F(RamDiskTest, UnregisterLeavesAnNfitWithoutTheDisksStructure) {
  UINT64 First = Reserved(1);
  UINT64 Other = Reserved(1);
  ReadyToBoot();
  EFI_DEVICE_PATH_PROTOCOL *Path = Register(First, 4096);
  // A copy, because the table it is taken from is uninstalled next.
  Bytes Foreign = TablesOf("NFIT")[0]->Bytes;
  // Only the base address changes. The length stays 96, the size of a table with just this disk,
  // so a driver that judged by length would remove the wrong table.
  std::memcpy(Foreign.data() + 40 + 32, &Other, 8);
  ASSERT_EQ(
      Acpi_.TableProtocol()->UninstallAcpiTable(Acpi_.TableProtocol(), TablesOf("NFIT")[0]->Key),
      EFI_SUCCESS);
  UINTN Key = 0;
  ASSERT_EQ(Acpi_.TableProtocol()->InstallAcpiTable(Acpi_.TableProtocol(), Foreign.data(),
                                                    Foreign.size(), &Key),
            EFI_SUCCESS);
  ASSERT_EQ(RamDiskUnregister(Path), EFI_SUCCESS);
  ASSERT_EQ(TablesOf("NFIT").size(), 1u);
  EXPECT_EQ(TablesOf("NFIT")[0]->Bytes.size(), 96u);
  EXPECT_EQ(TablesOf("SSDT").size(), 1u);
}

TEST_F(RamDiskTest, TablesDumpToOneFileEach) {
  UINT64 First = Reserved(1);
  ReadyToBoot();
  Register(First, 4096);
  std::string Error;
  ASSERT_TRUE(Acpi_.Dump(Scratch_, &Error)) << Error;
  EXPECT_EQ(ReadFile(Scratch_ + "/NFIT.dat"), TablesOf("NFIT")[0]->Bytes);
  EXPECT_EQ(ReadFile(Scratch_ + "/SSDT.dat"), TablesOf("SSDT")[0]->Bytes);
  // The folder does not exist, so the first file fails. The error names SSDT.dat, which means that
  // the SSDT is dumped before the NFIT.
  EXPECT_FALSE(Acpi_.Dump(Scratch_ + "/missing", &Error));
  EXPECT_NE(Error.find("missing/SSDT.dat"), std::string::npos) << Error;
}

// A FAT volume made by mkfs.vfat reads back byte for byte; the blocks in which mtools' copy
// with two new files differs, written through block I/O, give a volume fsck.fat accepts.
TEST_F(RamDiskTest, FatImagesTravelThroughBlockIo) {
  std::string Image = Scratch_ + "/fat.img";
  // The size is in KiB, which makes a 2 MiB image of 4096 blocks of 512 bytes.
  ASSERT_EQ(Shell("mkfs.vfat -C -n KESTRAM '" + Image + "' 2048"), 0);
  ASSERT_EQ(Shell("printf 'first file\\n' > '" + Scratch_ + "/one.txt' && mcopy -i '" + Image +
                  "' '" + Scratch_ + "/one.txt' ::ONE.TXT"),
            0);
  Bytes Original = ReadFile(Image);
  ASSERT_EQ(Original.size(), 2048u * 1024);
  // This vector is the disk's storage. It must not be resized while the disk is in use, since the
  // driver holds its address; Original stays apart for comparison.
  Bytes Memory = Original;
  Register((UINT64)(UINTN)Memory.data(), Memory.size());
  EFI_BLOCK_IO_PROTOCOL *Io = &Newest()->BlockIo;
  UINT32 BlockSize = Io->Media->BlockSize;
  ASSERT_EQ(BlockSize, 512u);

  Bytes Read(Memory.size());
  // Reads 128 blocks at a time; 2 MiB is 32 such requests, so none runs past the end.
  for (UINTN Offset = 0; Offset < Read.size(); Offset += 64 * 1024) {
    ASSERT_EQ(Io->ReadBlocks(Io, 0, Offset / BlockSize, 64 * 1024, Read.data() + Offset),
              EFI_SUCCESS);
  }
  EXPECT_EQ(Read, Original);

  std::string Changed = Scratch_ + "/changed.img";
  WriteFile(Changed, Original);
  // mtools works on a second file, so the disk still holds the old volume. The random 70000 bytes
  // spread over many blocks and end inside one (136 * 512 = 69632), so a misplaced block shows in
  // the final cmp.
  ASSERT_EQ(Shell("head -c 70000 /dev/urandom > '" + Scratch_ + "/two.bin' && mmd -i '" + Changed +
                  "' ::DIR && mcopy -i '" + Changed + "' '" + Scratch_ +
                  "/two.bin' ::DIR/TWO.BIN && mcopy -i '" + Changed + "' '" + Scratch_ +
                  "/one.txt' ::THREE.TXT"),
            0);
  Bytes Target = ReadFile(Changed);
  ASSERT_EQ(Target.size(), Memory.size());
  for (UINTN Block = 0; Block * BlockSize < Target.size(); Block++) {
    UINTN Offset = Block * BlockSize;
    // Compares with the disk's live memory and writes only the blocks that differ, one request
    // each.
    if (std::memcmp(Target.data() + Offset, Memory.data() + Offset, BlockSize) != 0) {
      ASSERT_EQ(Io->WriteBlocks(Io, 0, Block, BlockSize, Target.data() + Offset), EFI_SUCCESS);
    }
  }
  std::string Dumped = Scratch_ + "/dumped.img";
  // Dumps the disk's memory, not Target, so the tools below judge what block I/O stored.
  WriteFile(Dumped, Memory);
  // With -n fsck.fat repairs nothing, so exit status 0 means that the volume was consistent as
  // written.
  EXPECT_EQ(Shell("fsck.fat -n '" + Dumped + "'"), 0) << Output("fsck.fat -n '" + Dumped + "'");
  std::string Listing = Output("mdir -/ -b -i '" + Dumped + "' ::");
  EXPECT_NE(Listing.find("::/DIR/TWO.BIN"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("::/THREE.TXT"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("::/ONE.TXT"), std::string::npos) << Listing;
  EXPECT_EQ(Shell("mcopy -n -i '" + Dumped + "' ::DIR/TWO.BIN '" + Scratch_ +
                  "/back.bin' && cmp '" + Scratch_ + "/back.bin' '" + Scratch_ + "/two.bin'"),
            0);
}

}  // namespace
}  // namespace kest::test
