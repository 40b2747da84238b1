// PCI configuration through 0xCF8/0xCFC: the window sequence, the lanes, and refused addresses.
#include "support/base/cpu/PciConfig.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/vm/Machine.h"
#include "support/base/debug/Debug.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/MachineTrace.h"

namespace {

using kest::test::In;
using kest::test::Out;
using kest::vm::CpuEvent;
using kest::vm::CpuEventKind;
using kest::vm::MachineDescription;
using kest::vm::PortAccess;
using kest::vm::ResetMachine;
using kest::vm::TheMachine;

// Checks that each configuration access borrows the address port and gives it back. The fixture
// leaves an old address in 0xCF8 with interrupts on, a test makes one access, and ExpectWindow
// compares the bus trace and the interrupt events with the full sequence. The remaining tests read
// the host bridge of both chipsets and check that addresses the window can't express are refused
// before any device port is touched.
constexpr uint32_t kOldAddress = 0x8000F840;  // left by an interrupted user of the window

class PciConfigWindow : public testing::Test {
 protected:
  // The old address and the interrupt state are set first and the records cleared last, so that
  // only the tested access is left to compare.
  void SetUp() override {
    DebugIoPortPresent();
    TheMachine().Ports.Out(0xCF8, 4, kOldAddress);
    TheMachine().Cpu.SetInterrupts(true);
    TheMachine().Ports.ClearTrace();
    TheMachine().Cpu.ClearEvents();
  }

  // The window as seen on the bus around its data access, and interrupts off for all of it.
  void ExpectWindow(uint32_t Address, std::vector<PortAccess> Data) {
    // The sequence is save, select, data, restore. Without the restore, whoever had been
    // interrupted between its address write and its data access would go on with the wrong
    // register.
    std::vector<PortAccess> Expected = {In(0xCF8, 4, kOldAddress), Out(0xCF8, 4, Address)};
    Expected.insert(Expected.end(), Data.begin(), Data.end());
    Expected.push_back(Out(0xCF8, 4, kOldAddress));
    EXPECT_EQ(kest::test::DevicePortTrace(), Expected);
    // Exactly one Cli and one Sti are allowed, so a read-modify-write can't let an interrupt in
    // between its read and its write.
    EXPECT_EQ(TheMachine().Cpu.Events(),
              (std::vector<CpuEvent>{{CpuEventKind::Cli}, {CpuEventKind::Sti}}));
    EXPECT_TRUE(TheMachine().Cpu.InterruptsEnabled());
    EXPECT_EQ(TheMachine().PciConfig.Address(), kOldAddress);
  }
};

TEST_F(PciConfigWindow, Read16OfRegister0x42ReadsTheUpperLane) {
  UINTN Address = PCI_LIB_ADDRESS(0, 1, 3, 0x42);
  TheMachine().Bridge.PowerManagement().Write(0x42, 2, 0xBEEF);
  EXPECT_EQ(PciConfigRead16(Address), 0xBEEF);
  // Device 1, function 3 and register 0x42 give 0x80000000 + 0x800 + 0x300 + 0x40 = 0x80000B40.
  // The low two bits of the register, 2, move the data access from 0xCFC to 0xCFE.
  ExpectWindow(0x80000B40, {In(0xCFE, 2, 0xBEEF)});
}

TEST_F(PciConfigWindow, Read8TakesItsByteLane) {
  EXPECT_EQ(PciConfigRead8(PCI_LIB_ADDRESS(0, 0, 0, 3)), 0x12);  // device id 0x1237, high byte
  ExpectWindow(0x80000000, {In(0xCFF, 1, 0x12)});
}

// The address is written once for both data accesses, and the result is the new value: 0x40 | 0x01
// = 0x41.
TEST_F(PciConfigWindow, Or8ReadsAndWritesInOneWindow) {
  UINTN Address = PCI_LIB_ADDRESS(0, 1, 3, 0x80);
  TheMachine().Bridge.PowerManagement().Write(0x80, 1, 0x40);
  EXPECT_EQ(PciConfigOr8(Address, 0x01), 0x41);
  ExpectWindow(0x80000B80, {In(0xCFC, 1, 0x40), Out(0xCFC, 1, 0x41)});
}

TEST_F(PciConfigWindow, Write32AndAndThenOr32UseTheWholeRegister) {
  UINTN Address = PCI_LIB_ADDRESS(0, 1, 3, 0x40);
  EXPECT_EQ(PciConfigWrite32(PCI_LIB_ADDRESS(0, 0, 0, 0x60), 0xB0000001), 0xB0000001u);
  EXPECT_EQ(TheMachine().Bridge.HostBridge().Read(0x60, 4), 0xB0000001u);
  // ExpectWindow compares everything since the last clear, so the window of the write above has to
  // be dropped first.
  TheMachine().Ports.ClearTrace();
  TheMachine().Cpu.ClearEvents();
  // The register reads 1 beforehand: 1 & 0xFFFF003F = 1, then | 0xB000 gives 0xB001.
  EXPECT_EQ(PciConfigAndThenOr32(Address, 0xFFFF003F, 0xB000), 0xB001u);
  ExpectWindow(0x80000B40, {In(0xCFC, 4, 1), Out(0xCFC, 4, 0xB001)});
}

// Closing the window restores the caller's interrupt state instead of just enabling: the second
// event is another Cli, where a Sti would turn interrupts on for a caller that had them off.
TEST_F(PciConfigWindow, InterruptsStayOffWhenTheyWereOff) {
  TheMachine().Cpu.SetInterrupts(false);
  TheMachine().Cpu.ClearEvents();
  PciConfigRead16(PCI_LIB_ADDRESS(0, 0, 0, 2));
  EXPECT_EQ(TheMachine().Cpu.Events(),
            (std::vector<CpuEvent>{{CpuEventKind::Cli}, {CpuEventKind::Cli}}));
  EXPECT_FALSE(TheMachine().Cpu.InterruptsEnabled());
}

TEST(PciConfig, ReadsTheHostBridgeOfEachChipset) {
  for (auto Chipset : {kest::vm::ChipsetKind::I440fx, kest::vm::ChipsetKind::Q35}) {
    MachineDescription Description;
    Description.Chipset = Chipset;
    ResetMachine(Description);
    EXPECT_EQ(PciConfigRead16(PCI_LIB_ADDRESS(0, 0, 0, 0)), 0x8086);
    EXPECT_EQ(PciConfigRead16(PCI_LIB_ADDRESS(0, 0, 0, 2)),
              Chipset == kest::vm::ChipsetKind::Q35 ? 0x29C0 : 0x1237);
    // A read from an absent device gives all ones, the same value a refused read returns, so the
    // value alone doesn't tell them apart.
    EXPECT_EQ(PciConfigRead16(PCI_LIB_ADDRESS(0, 5, 0, 0)), 0xFFFF) << "no device there";
  }
}

// An address that doesn't fit the legacy mechanism, with the name shown when its case fails.
struct RefusedCase {
  const char *Name;
  UINTN Address;
};

// The legacy mechanism would have reached register (Register & 0xFC) or a neighbouring lane.
constexpr RefusedCase kRefused[] = {
    {"register 0x100", PCI_LIB_ADDRESS(0, 0, 0, 0x100)},
    {"register 0x142", PCI_LIB_ADDRESS(0, 1, 3, 0x142)},
    {"register 0xFFF", PCI_LIB_ADDRESS(0, 0, 0, 0xFFF)},
    {"bits above the bus", PCI_LIB_ADDRESS(0x100, 0, 0, 0)},
};

TEST(PciConfig, RegistersAbove255AreRefusedNotWrapped) {
  for (const RefusedCase &Case : kRefused) {
    SCOPED_TRACE(Case.Name);
    ResetMachine();
    DebugIoPortPresent();
    // Gives the register a known value that a wrapped write would destroy: 0x142 cut to eight bits
    // is 0x42, which lies in this dword. It reads back as 0xB001 because bit 0 stays set.
    TheMachine().Bridge.PowerManagement().Write(0x40, 4, 0xB000);
    TheMachine().Ports.ClearTrace();
    EXPECT_EQ(PciConfigRead8(Case.Address), 0xFF);
    // The low bits are masked off so that the range alone causes the refusal: 0xFFF becomes 0xFFE
    // here and 0xFFC for the dword calls.
    EXPECT_EQ(PciConfigRead16(Case.Address & ~UINTN(1)), 0xFFFF);
    EXPECT_EQ(PciConfigOr8(Case.Address, 0xFF), 0xFF);
    EXPECT_EQ(PciConfigWrite32(Case.Address & ~UINTN(3), 0), 0u);
    // A refused update returns all ones, although masking and setting with 0 would have given 0.
    EXPECT_EQ(PciConfigAndThenOr32(Case.Address & ~UINTN(3), 0, 0), 0xFFFFFFFFu);
    // The assertion lines themselves go out through the debug console, whose port this trace
    // leaves out.
    EXPECT_TRUE(kest::test::DevicePortTrace().empty()) << "the window was opened";
    EXPECT_EQ(TheMachine().Bridge.PowerManagement().Read(0x40, 4), 0xB001u);
    EXPECT_EQ(kest::test::Breakpoints(), 5u);
    auto Records = kest::test::AssertRecords();
    // Each of the five calls asserts once, in call order, and the records below are indexed by
    // that order: record 3 is the 32-bit write.
    ASSERT_EQ(Records.size(), 5u);
    EXPECT_EQ(Records[0],
              (kest::test::AssertRecord{"PciConfig.cpp", "IsLegacyPciAddress(Address, 1)"}));
    EXPECT_EQ(Records[1],
              (kest::test::AssertRecord{"PciConfig.cpp", "IsLegacyPciAddress(Address, 2)"}));
    EXPECT_EQ(Records[3],
              (kest::test::AssertRecord{"PciConfig.cpp", "IsLegacyPciAddress(Address, 4)"}));
  }
}

TEST(PciConfig, MisalignedWideAccessesAreRefused) {
  EXPECT_EQ(PciConfigRead16(PCI_LIB_ADDRESS(0, 0, 0, 3)), 0xFFFF);
  // A refused write still returns the value passed in, so the register is read back to show that
  // nothing reached it.
  EXPECT_EQ(PciConfigWrite32(PCI_LIB_ADDRESS(0, 0, 0, 0x62), 7), 7u);
  EXPECT_EQ(TheMachine().Bridge.HostBridge().Read(0x60, 4), 0u);
  EXPECT_EQ(kest::test::Breakpoints(), 2u);
}

}  // namespace
