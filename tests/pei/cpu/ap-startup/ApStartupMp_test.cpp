// The native AP start-up and the BSP role exchange on the machine's own processors: a SIPI
// starts the registered start-up on the AP's thread, which enters the entry function on its own
// entry's stack or stays halted when its ID is not among the counted processors; two processors
// exchange the BSP role, each taking its context along.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

#include "host/vm/Machine.h"
#include "host/vm/MachineLink.h"
#include "host/vm/QemuMachine.h"
#include "pei/cpu/ap-startup/ApStartup.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "support/base/cpu/ControlRegisters.h"
#include "support/base/cpu/DescriptorTables.h"
#include "support/base/cpu/Processor.h"
#include "tests/support/WaitFor.h"

namespace {

using kest::test::WaitFor;

using kest::vm::TableRegister;
using kest::vm::TheMachine;

constexpr uint32_t kVector = 0x9F;
constexpr uint64_t kBuffer = uint64_t(kVector) << 12;

struct __attribute__((packed)) CpuInfo {
  uint32_t InitialApicId, ApicId, Health;
  uint64_t ApTopOfStack;
};

// What the entry function saw on the AP.
std::atomic<int> gEntries{0};
std::atomic<uint64_t> gIndex{~0ull};
std::atomic<uint64_t> gFrame{0};
std::function<void()> gThen;

VOID EFIAPI ApEntry(AP_EXCHANGE_INFO *, UINTN Index) {
  gIndex = Index;
  gFrame = (uint64_t)(uintptr_t)__builtin_frame_address(0);
  gEntries++;
  if (gThen) {
    gThen();
  }
  for (;;) {
    HaltCpu();
  }
}

VOID EFIAPI NoFpu() {}

class ApStartupMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kest::vm::QemuOptions Options;
    Options.Cpus = 2;
    auto Description = kest::vm::DescribeQemuMachine(Options);
    Description.BackRam = false;
    kest::vm::ResetMachine(Description);
    if (!TheMachine().Memory.IsMapped(kBuffer, 0x1000)) {
      GTEST_SKIP() << TheMachine().Memory.Unmapped();
    }
    gEntries = 0;
    gIndex = ~0ull;
    gThen = nullptr;
    std::memset((void *)(uintptr_t)kBuffer, 0, 0x1000);
    Stacks_.assign(3 * AP_STACK_SIZE / 8, 0);
    AP_EXCHANGE_INFO &I = Info();
    I.StackBase = (uint64_t)(uintptr_t)Stacks_.data();
    I.StackSize = AP_STACK_SIZE;
    I.EntryFunction = (uint64_t)(uintptr_t)ApEntry;
    I.FpuInitRoutine = (uint64_t)(uintptr_t)NoFpu;
    I.BufferBase = kBuffer;
    I.InitFlag = 3;
    I.CpuInfoTable = (uint64_t)(uintptr_t)Table_;
    I.CpuMpData = (uint64_t)(uintptr_t)MpData_;
    // The start-up is handed to the machine as MP initialisation asks for the map.
    AP_STARTUP_CODE_MAP Map;
    GetStartupCodeMap(&Map);
  }
  void TearDown() override {
    kest::vm::ResetMachine();
    gThen = nullptr;
  }

  static AP_EXCHANGE_INFO &Info() {
    return *(AP_EXCHANGE_INFO *)(uintptr_t)(kBuffer + AP_EXCHANGE_INFO_OFFSET);
  }
  void SetTable(std::initializer_list<uint32_t> Ids) {
    uint32_t Index = 0;
    for (uint32_t Id : Ids) {
      Table_[Index] = {Id, Id, 0, Info().StackBase + (Index + 1) * AP_STACK_SIZE};
      Index++;
    }
    std::memcpy(MpData_ + AP_MP_DATA_CPU_COUNT, &Index, 4);
  }
  static void StartAp() {
    SendIpi(0x4500, 1);
    SendIpi(0x4600 | kVector, 1);
  }
  static unsigned ApHalts() {
    std::lock_guard Guard(TheMachine().Lock);
    return TheMachine().Processors[1]->Halts();
  }

  std::vector<uint64_t> Stacks_;
  CpuInfo Table_[4] = {};
  uint8_t MpData_[64] = {};
};

TEST_F(ApStartupMpTest, ASipiRunsTheStartUpOnTheApsThreadIntoItsOwnEntry) {
  SetTable({0, 1});
  StartAp();
  ASSERT_TRUE(WaitFor([] { return gEntries.load() == 1; }));
  EXPECT_EQ(gIndex.load(), 1u);
  uint64_t Top = Info().StackBase + 2 * AP_STACK_SIZE;
  EXPECT_LT(gFrame.load(), Top);
  EXPECT_GT(gFrame.load(), Top - AP_STACK_SIZE);
}

TEST_F(ApStartupMpTest, AnApWhoseIdIsNotCountedStaysHalted) {
  // APIC ID 1 sits in the table, but past the one processor counted.
  SetTable({0, 1});
  uint32_t One = 1;
  std::memcpy(MpData_ + AP_MP_DATA_CPU_COUNT, &One, 4);
  StartAp();
  ASSERT_TRUE(WaitFor([] { return ApHalts() > 0; }));
  for (int Pass = 0; Pass < 1000; Pass++) {
    CpuPause();
  }
  EXPECT_EQ(gEntries.load(), 0);
  // The next wake-up, with the AP counted, finds it.
  std::memcpy(MpData_ + AP_MP_DATA_CPU_COUNT, &(One = 2), 4);
  StartAp();
  ASSERT_TRUE(WaitFor([] { return gEntries.load() == 1; }));
  EXPECT_EQ(gIndex.load(), 1u);
}

TEST_F(ApStartupMpTest, ACountedApPastTheStacksStaysHaltedOutsideTheCount) {
  // Stacks for the BSP alone: the AP numbered 1 has none.
  Info().InitFlag = AP_INIT_FLAG_COUNTING;
  Info().Reserved = 1;
  uint64_t &Slot = Stacks_[2 * AP_STACK_SIZE / 8 - 1];  // where index 1 would push its BIST
  Slot = 0x5A5A5A5A5A5A5A5A;
  StartAp();
  ASSERT_TRUE(WaitFor([] { return ApHalts() > 0; }));
  EXPECT_EQ(gEntries.load(), 0);
  EXPECT_EQ(uint64_t(Info().NextApIndex), 1u);
  EXPECT_EQ(uint64_t(Info().ApsInStartupCode), 0u);
  EXPECT_EQ(Slot, 0x5A5A5A5A5A5A5A5Au) << "the BIST went onto a stack past the last";
}

TEST_F(ApStartupMpTest, TheBspRoleMovesToTheOtherProcessorWithEachSidesContext) {
  CPU_EXCHANGE_ROLE_INFO Bsp = {}, Ap = {};
  struct Seen {
    uint32_t Before = ~0u, After = ~0u, ApicId = ~0u;
    TableRegister Gdtr = {};
    uint64_t Cr4 = 0;
  };
  Seen OnAp;
  std::atomic<bool> ApDone{false};
  DESCRIPTOR_TABLE_REGISTER ApGdtr = {0x1F, 0x5000};
  gThen = [&] {
    WriteGdtr(&ApGdtr);
    WriteCr4(0x620);
    OnAp.Before = KestVmProcessorNumber();
    ExchangeProcessorRole(&Ap, &Bsp);
    OnAp.After = KestVmProcessorNumber();
    OnAp.ApicId = GetApicId();
    DESCRIPTOR_TABLE_REGISTER Gdtr;
    ReadGdtr(&Gdtr);
    OnAp.Gdtr = {Gdtr.Limit, Gdtr.Base};
    OnAp.Cr4 = ReadCr4();
    ApDone = true;
  };
  SetTable({0, 1});
  DESCRIPTOR_TABLE_REGISTER BspGdtr = {0x37, 0x7000};
  WriteGdtr(&BspGdtr);
  WriteCr4(0x20);
  ASSERT_EQ(KestVmProcessorNumber(), 0u);
  StartAp();
  ExchangeProcessorRole(&Bsp, &Ap);
  // This code goes on, now on processor 1, with its own descriptor table and CR4.
  EXPECT_EQ(KestVmProcessorNumber(), 1u);
  EXPECT_EQ(GetApicId(), 1u);
  DESCRIPTOR_TABLE_REGISTER Gdtr;
  ReadGdtr(&Gdtr);
  EXPECT_EQ(uint64_t(Gdtr.Base), 0x7000u);
  EXPECT_EQ(uint16_t(Gdtr.Limit), 0x37);
  EXPECT_EQ(ReadCr4(), 0x20u);
  ASSERT_TRUE(WaitFor([&] { return ApDone.load(); }));
  EXPECT_EQ(OnAp.Before, 1u);
  EXPECT_EQ(OnAp.After, 0u);
  EXPECT_EQ(OnAp.ApicId, 0u);
  EXPECT_EQ(OnAp.Gdtr, (TableRegister{0x1F, 0x5000}));
  EXPECT_EQ(OnAp.Cr4, 0x620u);
  EXPECT_EQ(Bsp.State, CPU_ROLE_STATE_LOADED);
  EXPECT_EQ(Ap.State, CPU_ROLE_STATE_LOADED);
  // The processor that was the BSP is now an AP: an INIT-SIPI to it starts it again.
  gThen = nullptr;
  gEntries = 0;
  SetTable({1, 0});
  SendIpi(0x4500, 0);
  SendIpi(0x4600 | kVector, 0);
  ASSERT_TRUE(WaitFor([] { return gEntries.load() == 1; }));
  EXPECT_EQ(gIndex.load(), 1u);
}

}  // namespace
