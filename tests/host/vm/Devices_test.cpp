// The machine's devices as the firmware sees them on its buses: CMOS, COM1, PCI configuration
// of both chipsets with the ACPI block, physical memory and the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/vm/Machine.h"

namespace {

using kest::vm::ChipsetKind;
using kest::vm::MachineDescription;
using kest::vm::ResetMachine;
using kest::vm::TheMachine;

// The register number goes to port 0x70 first; port 0x71 then gives the contents of the register
// selected last.
uint8_t CmosRead(uint8_t Index) {
  TheMachine().Ports.Out(0x70, 1, Index);
  return uint8_t(TheMachine().Ports.In(0x71, 1));
}

// Bit 31 enables the access and the address port takes a dword address, so the low two bits select
// the data port instead. PciRead(2, 2) selects dword 0 and reads two bytes at 0xCFE.
uint32_t PciRead(uint32_t Address, uint8_t Width) {
  TheMachine().Ports.Out(0xCF8, 4, 0x80000000 | (Address & ~3u));
  return TheMachine().Ports.In(uint16_t(0xCFC + (Address & 3)), Width);
}

// Selects the register anew, so no access depends on the address left behind by an earlier one.
void PciWrite(uint32_t Address, uint8_t Width, uint32_t Value) {
  TheMachine().Ports.Out(0xCF8, 4, 0x80000000 | (Address & ~3u));
  TheMachine().Ports.Out(uint16_t(0xCFC + (Address & 3)), Width, Value);
}

// Makes a bus 0 address: the device from bit 11, the function from bit 8, the register below.
// Device 0x1F, function 0, register 0x44 gives 0xF844.
constexpr uint32_t Bdf(uint32_t Device, uint32_t Function, uint32_t Register) {
  return (Device << 11) | (Function << 8) | Register;
}

TEST(Cmos, HoldsTheMemorySizesAndIgnoresTheNmiBit) {
  MachineDescription Description;
  Description.RamBelowFourGb = 0x80000000;
  Description.RamAboveFourGb = 0x140000000;
  ResetMachine(Description);
  // Registers 0x34 and 0x35 hold the memory above 16 MiB in units of 64 KiB: 0x80000000 -
  // 0x1000000 = 0x7F000000, so 0x7F00, low byte first.
  EXPECT_EQ(CmosRead(0x34), 0x00);
  EXPECT_EQ(CmosRead(0x35), 0x7F);
  // Registers 0x5B to 0x5D hold the memory above 4 GiB in the same units: 0x140000000 / 0x10000 =
  // 0x14000, stored as 00 40 01.
  EXPECT_EQ(CmosRead(0x5B), 0x00);
  EXPECT_EQ(CmosRead(0x5C), 0x40);
  EXPECT_EQ(CmosRead(0x5D), 0x01);
  // Bit 7 of the index port is the NMI mask, not part of the register number, so this selects
  // register 0x0F.
  TheMachine().Ports.Out(0x70, 1, 0x80 | 0x0F);
  TheMachine().Ports.Out(0x71, 1, 0xFE);
  EXPECT_EQ(TheMachine().Rtc.Get(0x0F), 0xFE);
  EXPECT_EQ(CmosRead(0x0F), 0xFE);
}

TEST(SerialPort, KeepsWhatIsSentAndTheDivisor) {
  auto &Ports = TheMachine().Ports;
  // The exception dump's set-up: 115200 baud, 8 data bits, 2 stop bits.
  Ports.Out(0x3FB, 1, 0x87);
  // While bit 7 of the line control is set, as in 0x87, ports 0x3F8 and 0x3F9 are the divisor's
  // low and high bytes. A divisor of 1 means 115200 baud.
  Ports.Out(0x3F9, 1, 0);
  Ports.Out(0x3F8, 1, 1);
  // Clearing bit 7 makes 0x3F8 the data port again; without this the characters would go into the
  // divisor.
  Ports.Out(0x3FB, 1, 7);
  for (char Byte : std::string("RIP\n")) {
    // Bit 5 of the line status says that the transmitter can take a byte, which a sender polls
    // before each write.
    EXPECT_NE(Ports.In(0x3FD, 1) & 0x20, 0u);
    Ports.Out(0x3F8, 1, uint8_t(Byte));
  }
  // Compares the whole output, so nothing else may have been sent on this machine before.
  EXPECT_EQ(TheMachine().Com1.Output(), "RIP\n");
  EXPECT_EQ(TheMachine().Com1.Divisor(), 1);
  EXPECT_EQ(TheMachine().Com1.LineControl(), 7);
}

// What differs between the chipsets: the function that holds the power management registers, and
// the register and bit that turn the ACPI block on. The base register is at 0x40 in both.
struct ChipsetCase {
  ChipsetKind Kind;
  uint16_t HostBridgeId;
  uint32_t PmFunction;
  uint32_t EnableRegister;
  uint8_t EnableBit;
  uint16_t Base;
};

TEST(Chipset, PmBaseAndEnablePlaceTheTimer) {
  for (ChipsetCase Case :
       {ChipsetCase{ChipsetKind::I440fx, 0x1237, Bdf(1, 3, 0), 0x80, 0x01, 0xB000},
        ChipsetCase{ChipsetKind::Q35, 0x29C0, Bdf(0x1F, 0, 0), 0x44, 0x80, 0x600}}) {
    SCOPED_TRACE(Case.HostBridgeId);
    MachineDescription Description;
    Description.Chipset = Case.Kind;
    ResetMachine(Description);
    EXPECT_EQ(PciRead(0, 4), 0x8086u | (uint32_t(Case.HostBridgeId) << 16));
    EXPECT_EQ(PciRead(Case.PmFunction | 0x40, 4), 1u) << "the I/O space bit reads 1";
    // The low bits are written as ones on purpose: 0xB03F must read back as 0xB001, the base with
    // the fixed I/O bit.
    PciWrite(Case.PmFunction | 0x40, 4, Case.Base | 0x3F);
    EXPECT_EQ(PciRead(Case.PmFunction | 0x40, 4), uint32_t(Case.Base) | 1)
        << "only address bits are kept";
    // The value has 25 bits, but the timer shows 24, so 0x1ABCDEF reads as 0xABCDEF at base + 8.
    TheMachine().Clock.SetTicks(0x1ABCDEF);
    EXPECT_EQ(TheMachine().Ports.In(Case.Base + 8, 4), 0xFFFFFFFFu) << "no timer before ACPI is on";
    PciWrite(Case.PmFunction | Case.EnableRegister, 1, Case.EnableBit);
    EXPECT_EQ(TheMachine().Ports.In(Case.Base + 8, 4), 0xABCDEFu);
    // A 16-bit write is enough to move the block. The old port must then fall silent and the new
    // one must show the same time.
    PciWrite(Case.PmFunction | 0x40, 2, 0xC000);
    EXPECT_EQ(TheMachine().Ports.In(Case.Base + 8, 4), 0xFFFFFFFFu) << "the block moved";
    EXPECT_EQ(TheMachine().Ports.In(0xC008, 4), 0xABCDEFu);
  }
}

TEST(PciConfigSpace, AddressRegisterAndAbsentFunctions) {
  auto &Ports = TheMachine().Ports;
  Ports.Out(0xCF8, 4, 0x80001233);
  EXPECT_EQ(Ports.In(0xCF8, 4), 0x80001230u) << "bits 0-1 are zero";
  EXPECT_EQ(PciRead(Bdf(7, 0, 0), 4), 0xFFFFFFFFu);
  Ports.Out(0xCF8, 4, 0x00000000);
  EXPECT_EQ(Ports.In(0xCFC, 4), 0xFFFFFFFFu) << "without the enable bit nothing answers";
  // The device id is the upper half of dword 0, so offset 2 reads 0x1237 and offset 3 its high
  // byte, 0x12.
  EXPECT_EQ(PciRead(2, 2), 0x1237u);
  EXPECT_EQ(PciRead(3, 1), 0x12u);
}

TEST(PhysicalMemory, FixedRangesAreFreshOnEveryMachine) {
  for (const kest::vm::FixedRange &Range : kest::vm::kFixedRanges) {
    SCOPED_TRACE(Range.Name);
    // The ranges need fixed host addresses, which may not be available. The skip ends the whole
    // test, not just this range.
    if (!TheMachine().Memory.IsMapped(Range.Base, Range.Size)) {
      GTEST_SKIP() << TheMachine().Memory.Unmapped();
    }
    auto *Bytes = reinterpret_cast<uint8_t *>(Range.Base);
    EXPECT_EQ(Bytes[0], 0);
    // Marks the last byte, which shows that the range can be written to its end and gives the
    // reset below something to clear.
    Bytes[Range.Size - 1] = 0x5A;
    // One byte more at either end must fail, so the borders are exact.
    EXPECT_FALSE(TheMachine().Memory.IsMapped(Range.Base, Range.Size + 1));
    EXPECT_FALSE(TheMachine().Memory.IsMapped(Range.Base - 1, 2));
  }
  ResetMachine();
  for (const kest::vm::FixedRange &Range : kest::vm::kFixedRanges) {
    EXPECT_EQ(reinterpret_cast<uint8_t *>(Range.Base)[Range.Size - 1], 0) << Range.Name;
  }
}

TEST(VirtualClock, RunsEventsInOrderAsTimePasses) {
  kest::vm::VirtualClock Clock;
  std::vector<int> Order;
  Clock.At(30, [&] { Order.push_back(30); });
  // The event for 20 is added while the one for 10 runs, so the clock has to cope with a queue
  // that grows during Advance.
  Clock.At(10, [&] {
    Order.push_back(10);
    Clock.At(20, [&] { Order.push_back(20); });
  });
  Clock.Advance(15);
  EXPECT_EQ(Order, (std::vector<int>{10}));
  // Time goes from 15 to 115, and 20 runs before 30 although it was added last: the due time
  // decides, not the order of adding.
  Clock.Advance(100);
  EXPECT_EQ(Order, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(Clock.Ticks(), 115u);
}

TEST(Processor, StateAfterReset) {
  auto &Cpu = TheMachine().Cpu;
  // The set bits are CD (30), NW (29) and ET (4); protection and paging are off.
  EXPECT_EQ(Cpu.ReadCr(0), 0x60000010u);
  EXPECT_FALSE(Cpu.InterruptsEnabled());
  EXPECT_EQ(Cpu.Gdtr(), (kest::vm::TableRegister{0xFFFF, 0}));
  // The hypervisor leaf gives all zeros, so no hypervisor announces itself to the firmware.
  EXPECT_EQ(Cpu.Cpuid(0x40000000, 0), (kest::vm::Processor::Registers{}));
}

}  // namespace
