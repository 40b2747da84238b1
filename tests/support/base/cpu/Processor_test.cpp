// Caches, control and descriptor-table registers, the interrupt flag and MMIO on the simulated
// processor.
#include "support/base/cpu/Processor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/vm/Machine.h"
#include "support/base/cpu/Cache.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Mmio.h"
#include "tests/support/AssertRecords.h"
#include "tests/support/MachineTrace.h"

namespace {

using kest::test::AssertRecord;
using kest::test::AssertRecords;
using kest::vm::CpuEvent;
using kest::vm::CpuEventKind;
using kest::vm::TheMachine;

// Each test drives the library's CPU routines against the simulated processor, then compares
// returned values and the recorded event list or MMIO trace with what is expected. Control
// registers are seeded through SetCr, which adds no event, so the lists hold only what the routine
// under test did. The lists are compared whole, so an extra, missing or reordered event fails the
// test. This needs a machine whose event list and assertion log start out empty.
constexpr uint64_t kCd = 1ull << 30;
constexpr uint64_t kNw = 1ull << 29;

TEST(Caches, EnableFlushesFirstThenClearsCdAndNw) {
  TheMachine().Cpu.SetCr(0, kest::vm::Processor::kResetCr0);
  EnableCaches();
  // Wbinvd must be recorded before the CR0 write, and that write may clear only CD and NW: every
  // other bit of the reset value has to survive.
  EXPECT_EQ(TheMachine().Cpu.Events(),
            (std::vector<CpuEvent>{
                {CpuEventKind::Wbinvd},
                {CpuEventKind::WriteCr, 0, kest::vm::Processor::kResetCr0 & ~(kCd | kNw)}}));
}

TEST(Caches, DisableSetsCdClearsNwThenFlushes) {
  // NW starts set and CD clear, so both bits have to change: 0xA0000011 becomes 0xC0000011. The
  // flush follows the write, because lines could still be filled while caching was on.
  TheMachine().Cpu.SetCr(0, 0x80000011 | kNw);
  DisableCaches();
  EXPECT_EQ(TheMachine().Cpu.Events(),
            (std::vector<CpuEvent>{{CpuEventKind::WriteCr, 0, 0x80000011 | kCd},
                                   {CpuEventKind::Wbinvd}}));
}

TEST(Caches, FlushTlbReloadsCr3WithItsOwnValue) {
  // Writing CR3 drops TLB entries even when the value is unchanged, so the same 0x800000 must be
  // written back and counted as one flush.
  TheMachine().Cpu.SetCr(3, 0x800000);
  FlushTlb();
  EXPECT_EQ(TheMachine().Cpu.Events(),
            (std::vector<CpuEvent>{{CpuEventKind::WriteCr, 3, 0x800000}}));
  EXPECT_EQ(TheMachine().Cpu.TlbFlushes(), 1u);
  WriteBackInvalidateCaches();
  HaltCpu();
  EXPECT_EQ(TheMachine().Cpu.Events().back().Kind, CpuEventKind::Halt);
  EXPECT_EQ(TheMachine().Cpu.Halts(), 1u);
}

TEST(Caches, CodeCacheRangeIsOnlyChecked) {
  int Code = 0;
  EXPECT_EQ(InvalidateCodeCacheRange(&Code, sizeof(Code)), &Code);
  // A zero length has to bypass the range check, since Length - 1 would wrap to the largest value
  // and exceed the 0xFFF that is left above this address.
  EXPECT_EQ(InvalidateCodeCacheRange((VOID *)UINTN(0xFFFFFFFFFFFFF000), 0),
            (VOID *)UINTN(0xFFFFFFFFFFFFF000));
  // The largest range that fits: 0x1000 - 1 is 0xFFF, exactly the distance to the last address.
  // One byte more, as below, gives 0x1000 and is reported.
  EXPECT_EQ(InvalidateCodeCacheRange((VOID *)UINTN(0xFFFFFFFFFFFFF000), 0x1000),
            (VOID *)UINTN(0xFFFFFFFFFFFFF000));
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
  InvalidateCodeCacheRange((VOID *)UINTN(0xFFFFFFFFFFFFF000), 0x1001);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{
                {"Cache.cpp", "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Address)"}}));
  // Even the accepted ranges leave no event, so the routine does no cache work on the simulated
  // processor.
  EXPECT_TRUE(TheMachine().Cpu.Events().empty());
}

TEST(ControlRegisters, ReadBackWhatWasWritten) {
  WriteCr0(0x80000033);
  WriteCr3(0x1000);
  WriteCr4(0x668);
  EXPECT_EQ(ReadCr0(), 0x80000033u);
  EXPECT_EQ(ReadCr3(), 0x1000u);
  EXPECT_EQ(ReadCr4(), 0x668u);
  // The single flush comes from the CR3 write; writing CR0 and CR4 adds none.
  EXPECT_EQ(TheMachine().Cpu.TlbFlushes(), 1u);
}

TEST(Interrupts, DisableAndSaveReportsThePreviousState) {
  // Both starting states are tried, because the saved value must tell them apart while interrupts
  // end up off in either case. Restoring returns the state it was given.
  for (bool Enabled : {false, true}) {
    TheMachine().Cpu.SetInterrupts(Enabled);
    EXPECT_EQ(DisableInterruptsAndSave(), Enabled ? TRUE : FALSE);
    EXPECT_FALSE(GetInterruptState());
    EXPECT_EQ(RestoreInterruptState(Enabled ? TRUE : FALSE), Enabled ? TRUE : FALSE);
    EXPECT_EQ(GetInterruptState(), Enabled ? TRUE : FALSE);
  }
}

TEST(DescriptorTables, LoadAndStoreTheRegisterImages) {
  // The base needs more than 32 bits, so a truncated load or store would show up in the values
  // read back.
  const DESCRIPTOR_TABLE_REGISTER Gdt = {0x3F, 0x12345678ABCD};
  const DESCRIPTOR_TABLE_REGISTER Idt = {0xFFF, 0x8000};
  WriteGdtr(&Gdt);
  WriteIdtr(&Idt);
  WriteTaskRegister(0x40);
  DESCRIPTOR_TABLE_REGISTER Read = {};
  ReadGdtr(&Read);
  UINT16 Limit = Read.Limit;
  UINTN Base = Read.Base;
  EXPECT_EQ(Limit, 0x3F);
  EXPECT_EQ(Base, 0x12345678ABCDu);
  ReadIdtr(&Read);
  Limit = Read.Limit;
  Base = Read.Base;
  EXPECT_EQ(Limit, 0xFFF);
  EXPECT_EQ(Base, 0x8000u);
  EXPECT_EQ(TheMachine().Cpu.TaskRegister(), 0x40);
  // The events carry the base or selector but not the limit, and reading the registers back adds
  // no event.
  EXPECT_EQ(TheMachine().Cpu.Events(),
            (std::vector<CpuEvent>{{CpuEventKind::Lgdt, 0, 0x12345678ABCD},
                                   {CpuEventKind::Lidt, 0, 0x8000},
                                   {CpuEventKind::Ltr, 0, 0x40}}));
}

TEST(DescriptorTables, ReadGdtrWithoutARecordIsAnAssertionAndStoresNothing) {
  ReadGdtr(nullptr);
  EXPECT_EQ(AssertRecords(),
            (std::vector<AssertRecord>{{"DescriptorTables.cpp", "Gdtr != ((void *) 0)"}}));
}

TEST(Processor, ReadsXcrAndMsrs) {
  EXPECT_EQ(ReadXcr(0), 1u);
  EXPECT_EQ(WriteMsr64(0x3A, 5), 5u);
  EXPECT_EQ(ReadMsr64(0x3A), 5u);
  UINT32 Ebx = 0;
  TheMachine().Cpu.SetCpuid(7, 1, {1, 2, 3, 4});
  // Registers the caller doesn't want are passed as null. The return value is the leaf, 7, and EBX
  // receives the second of the four values set for subleaf 1.
  EXPECT_EQ(ReadCpuidEx(7, 1, nullptr, &Ebx, nullptr, nullptr), 7u);
  EXPECT_EQ(Ebx, 2u);
}

TEST(Mmio, AlignedAccessReachesPhysicalMemory) {
  alignas(8) uint32_t Registers[2] = {0x11111111, 0x22222222};
  // The address of an ordinary host variable serves as the MMIO address, so the effect of an
  // access can be checked directly in the array.
  auto Base = UINTN(Registers);
  EXPECT_EQ(ReadMmio32(Base + 4), 0x22222222u);
  EXPECT_EQ(WriteMmio32(Base, 0xCAFEF00D), 0xCAFEF00Du);
  EXPECT_EQ(Registers[0], 0xCAFEF00Du);
  EXPECT_EQ(
      TheMachine().Mmio.Trace(),
      (std::vector<kest::vm::MmioAccess>{{kest::vm::MmioAccessKind::Read, Base + 4, 4, 0x22222222},
                                         {kest::vm::MmioAccessKind::Write, Base, 4, 0xCAFEF00D}}));
  EXPECT_EQ(kest::test::Breakpoints(), 0u);
}

TEST(Mmio, UnalignedAccessIsAnAssertion) {
  alignas(8) uint8_t Bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // The assertion returns and the read still takes place: bytes 1 to 4 in little-endian order give
  // 0x04030201.
  EXPECT_EQ(ReadMmio32(UINTN(Bytes) + 1), 0x04030201u);
  WriteMmio32(UINTN(Bytes) + 2, 0);
  EXPECT_EQ(AssertRecords(), (std::vector<AssertRecord>{{"Mmio.cpp", "(Address & 3) == 0"},
                                                        {"Mmio.cpp", "(Address & 3) == 0"}}));
}

}  // namespace
