// The root bridge stand-in: configuration cycles of every width code over functions held in
// memory, from a sysfs-style file and absent ones, its bounds, and its memory window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Protocol/DevicePath.h"
#include "host/devices/PlatformPci.h"

namespace kest::devices {
namespace {

namespace fs = std::filesystem;

// Sets up one root bridge with two functions in memory and runs configuration, memory and port
// cycles against it through the UEFI protocol tables. The constructor adds the functions, installs
// the bridge and then takes its protocol, so tests start from a working Io pointer. Configuration
// bytes follow a pattern that makes expected values readable from the register number. One test
// goes through the handle database instead, to reach the same functions by PCI I/O. The last test
// stands apart from the fixture and reads a function backed by a file.
class PciRootBridgeTest : public testing::Test {
 protected:
  PciRootBridgeTest() : Pci(Host) {
    PciRootBridge::Layout Layout;
    // The bus range includes both ends: buses 0 to 3 belong to the bridge, and bus 4 is used below
    // as one outside it.
    Layout.Buses = {0, 3};
    Layout.HasWindows = true;
    Layout.Memory = {0x90000000, 0x9000FFFF};
    Layout.Io = {0, 0xFFFF};
    std::vector<uint8_t> Config(4096);
    // Each byte holds the low 8 bits of its own offset, so register 0x10 reads 0x10 and extended
    // register 0x104 reads 0x04.
    for (size_t Index = 0; Index < Config.size(); Index++) Config[Index] = uint8_t(Index);
    Bridge = &Pci.AddBridge(Layout);
    // Device 2 has the full 4096 bytes and takes writes. Device 3 has the first 256 bytes of the
    // same pattern and refuses them.
    Bridge->AddFunction(0, 2, 0, std::make_unique<PciBytesFunction>(Config, true));
    Bridge->AddFunction(0, 3, 0,
                        std::make_unique<PciBytesFunction>(
                            std::vector<uint8_t>(Config.begin(), Config.begin() + 256), false));
    std::string Error;
    // A constructor cannot use ASSERT, which returns from the function, so a failed install is
    // recorded here and the constructor carries on.
    EXPECT_TRUE(Pci.Install(&Error)) << Error;
    Io = Bridge->Protocol();
  }

  EFI_STATUS Read(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                  VOID *Buffer) {
    return Io->Pci.Read(Io, Width, Address, Count, Buffer);
  }

  // Host must stay declared before Pci: members are built in this order, and Pci is constructed
  // from Host.
  dxe::Platform Host;
  PlatformPci Pci;
  PciRootBridge *Bridge = nullptr;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = nullptr;
};

// A plain width steps both register and buffer. FIFO steps the buffer alone, so register 0x30 is
// read three times. Fill steps the register alone, so 0x50, 0x51 and 0x52 land on one byte and the
// last, 0x52, remains.
TEST_F(PciRootBridgeTest, WidthCodesStepAddressAndBufferAsTheySay) {
  const struct {
    const char *Name;
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width;
    UINT64 Register;
    UINTN Count;
    std::vector<uint8_t> Expected;
  } Cases[] = {
      {"bytes", EfiPciWidthUint8, 0x10, 3, {0x10, 0x11, 0x12}},
      {"words", EfiPciWidthUint16, 0x20, 2, {0x20, 0x21, 0x22, 0x23}},
      {"a qword", EfiPciWidthUint64, 0x40, 1, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}},
      {"FIFO keeps the register", EfiPciWidthFifoUint8, 0x30, 3, {0x30, 0x30, 0x30}},
      {"fill keeps the buffer", EfiPciWidthFillUint8, 0x50, 3, {0x52}},
      {"an extended register", EfiPciWidthUint32, 0x104, 1, {0x04, 0x05, 0x06, 0x07}},
  };
  for (const auto &Case : Cases) {
    // Four spare bytes of 0xEE follow the expected data, so a cycle that writes too far shows up
    // in the check after the comparison.
    std::vector<uint8_t> Buffer(Case.Expected.size() + 4, 0xEE);
    ASSERT_EQ(Read(Case.Width, EfiPciAddress(0, 2, 0, Case.Register), Case.Count, Buffer.data()),
              EFI_SUCCESS)
        << Case.Name;
    EXPECT_TRUE(std::equal(Case.Expected.begin(), Case.Expected.end(), Buffer.begin()))
        << Case.Name;
    EXPECT_EQ(Buffer[Case.Expected.size()], 0xEE) << Case.Name;
  }
}

TEST_F(PciRootBridgeTest, AbsentSpaceReadsAllOnesAndBadAddressesAreRefused) {
  UINT32 Value = 0;
  // No function at 00:04.0; past the 256 bytes of 00:03.0.
  EXPECT_EQ(Read(EfiPciWidthUint32, EfiPciAddress(0, 4, 0, 0), 1, &Value), EFI_SUCCESS);
  // A missing function is not an error: the read succeeds with all bits set, as on a real PCI bus,
  // where software probes for devices this way.
  EXPECT_EQ(Value, 0xFFFFFFFFu);
  EXPECT_EQ(Read(EfiPciWidthUint32, EfiPciAddress(0, 3, 0, 0x100), 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0xFFFFFFFFu);
  // Each row breaks one rule. For the extended space, two 4-byte units from 0xFFC would end at
  // 0x1004, past the 0x1000 limit, although the first unit fits. Register 0x102 leaves a remainder
  // of 2 when divided by the 4-byte unit.
  const struct {
    const char *Name;
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width;
    UINT64 Address;
    UINTN Count;
  } Refused[] = {
      {"a bus outside the bridge", EfiPciWidthUint8, EfiPciAddress(4, 0, 0, 0), 1},
      {"device 0x20", EfiPciWidthUint8, EfiPciAddress(0, 0x20, 0, 0), 1},
      {"function 8", EfiPciWidthUint8, EfiPciAddress(0, 2, 8, 0), 1},
      {"past the extended space", EfiPciWidthUint32, EfiPciAddress(0, 2, 0, 0xFFC), 2},
      {"a misaligned unit", EfiPciWidthUint32, EfiPciAddress(0, 2, 0, 0x102), 1},
      {"no such width", EfiPciWidthMaximum, EfiPciAddress(0, 2, 0, 0), 1},
  };
  for (const auto &Case : Refused) {
    EXPECT_EQ(Read(Case.Width, Case.Address, Case.Count, &Value), EFI_INVALID_PARAMETER)
        << Case.Name;
  }
}

TEST_F(PciRootBridgeTest, WritesReachWritableFunctionsOnly) {
  UINT16 Value = 0xBEEF;
  EXPECT_EQ(Io->Pci.Write(Io, EfiPciWidthUint16, EfiPciAddress(0, 2, 0, 4), 1, &Value),
            EFI_SUCCESS);
  UINT16 Back = 0;
  EXPECT_EQ(Read(EfiPciWidthUint16, EfiPciAddress(0, 2, 0, 4), 1, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, 0xBEEF);
  EXPECT_EQ(Io->Pci.Write(Io, EfiPciWidthUint16, EfiPciAddress(0, 3, 0, 4), 1, &Value),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Read(EfiPciWidthUint16, EfiPciAddress(0, 3, 0, 4), 1, &Back), EFI_SUCCESS);
  // The refused write left the pattern alone: bytes 04 05 read as a little-endian word give
  // 0x0504. Back held 0xBEEF before this read, so a stale value would fail.
  EXPECT_EQ(Back, 0x0504);
}

TEST_F(PciRootBridgeTest, TheMemoryWindowHoldsWhatWasWritten) {
  UINT32 Value = 0x12345678;
  EXPECT_EQ(Io->Mem.Write(Io, EfiPciWidthUint32, 0x90000010, 1, &Value), EFI_SUCCESS);
  UINT8 Bytes[8];
  // The read starts two bytes before the written word and ends two bytes after it. The word
  // appears as 78 56 34 12, low byte first, and the untouched bytes around it read as 0xFF.
  EXPECT_EQ(Io->Mem.Read(Io, EfiPciWidthUint8, 0x9000000E, 8, Bytes), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF}));
  // The window ends at 0x9000FFFF, so four bytes from 0x9000FFFE would run two bytes past it. The
  // next check tries the byte just below the base.
  EXPECT_EQ(Io->Mem.Read(Io, EfiPciWidthUint32, 0x9000FFFE, 1, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Mem.Read(Io, EfiPciWidthUint8, 0x8FFFFFFF, 1, Bytes), EFI_INVALID_PARAMETER);
  UINT64 Wide = 0;
  // Port 0x402 lies well inside the 0 to 0xFFFF window, so range is not the reason for this
  // refusal. It is not a multiple of the 8-byte unit.
  EXPECT_EQ(Io->Io.Read(Io, EfiPciWidthUint64, 0x402, 1, &Wide), EFI_INVALID_PARAMETER);
}

TEST_F(PciRootBridgeTest, EachFunctionHasPciIoAtItsPlace) {
  UINTN Count = 0;
  EFI_HANDLE Handles[4] = {};
  // The size goes in as the buffer's capacity in bytes and comes back as the bytes used, hence the
  // division below.
  UINTN Size = sizeof(Handles);
  ASSERT_EQ(Host.Handles.LocateHandle(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Size, Handles),
            EFI_SUCCESS);
  Count = Size / sizeof(EFI_HANDLE);
  ASSERT_EQ(Count, 2u);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    ASSERT_EQ(Host.Handles.HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, &Interface),
              EFI_SUCCESS);
    auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
    // The starting values are ones the checks below reject, so an output that GetLocation leaves
    // unset makes the test fail.
    UINTN Segment = 9, Bus = 9, Device = 0, Function = 9;
    ASSERT_EQ(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
    EXPECT_EQ(Segment, 0u);
    EXPECT_EQ(Bus, 0u);
    // Either device is accepted, because the test does not depend on the order in which handles
    // are returned.
    EXPECT_TRUE(Device == 2 || Device == 3) << Device;
    UINT32 Value = 0;
    ASSERT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 8, 1, &Value), EFI_SUCCESS);
    // Registers 8 to 11 hold 08 09 0A 0B, which is 0x0B0A0908 in little-endian order. Both
    // functions share these bytes, so one value fits both.
    EXPECT_EQ(Value, 0x0B0A0908u);
    // 0x1000 is the first offset after the 4096-byte configuration space. PCI I/O answers it with
    // EFI_UNSUPPORTED, unlike the bridge's EFI_INVALID_PARAMETER.
    EXPECT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 0x1000, 1, &Value), EFI_UNSUPPORTED);
    VOID *Path = nullptr;
    EXPECT_EQ(Host.Handles.HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, &Path),
              EFI_SUCCESS);
  }
}

TEST(PciSysfsFunction, ReadsTheFileAtEachAccessAndNeverWrites) {
  // The process id in the name keeps test processes that run at the same time from sharing the
  // file.
  fs::path File = fs::temp_directory_path() / ("kest-sysfs-config-" + std::to_string(getpid()));
  std::string Bytes(256, '\0');
  Bytes[0] = 0x34, Bytes[1] = 0x12;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Open looks at it.
  std::ofstream(File, std::ios::binary) << Bytes;
  PciSysfsFunction Function;
  std::string Error;
  ASSERT_TRUE(Function.Open(File.string(), &Error)) << Error;
  EXPECT_EQ(Function.Size(), 256u);
  uint64_t Value = 0;
  EXPECT_TRUE(Function.Read(0, 2, &Value));
  EXPECT_EQ(Value, 0x1234u);
  Bytes[0] = 0x78;
  // The file is rewritten in place while Function is open. The next read must give 0x1278 instead
  // of 0x1234, so contents cannot be cached at Open.
  std::ofstream(File, std::ios::binary) << Bytes;
  EXPECT_TRUE(Function.Read(0, 2, &Value));
  EXPECT_EQ(Value, 0x1278u);
  EXPECT_FALSE(Function.Write(0, 2, 0));
  fs::remove(File);
  // The file has just been removed, so this covers the path where Open fails and fills in the
  // error text.
  PciSysfsFunction Missing;
  EXPECT_FALSE(Missing.Open(File.string(), &Error));
  EXPECT_NE(Error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace kest::devices
