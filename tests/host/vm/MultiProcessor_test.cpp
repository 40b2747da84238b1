// The machine's processors driven as the firmware drives them, through the local APIC library:
// INIT-SIPI-SIPI starting APs on threads of their own, HLT left by the next INIT, unicast and
// broadcast IPIs, a stuck AP, a forced arrival order, the clock standing still while an AP
// starts, each processor's APIC state and CPUID topology.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/vm/Machine.h"
#include "host/vm/MachineLink.h"
#include "host/vm/QemuMachine.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "support/base/cpu/Interrupts.h"
#include "support/base/cpu/Processor.h"
#include "tests/support/WaitFor.h"

namespace {

using kest::test::WaitFor;

using kest::vm::LocalApic;
using kest::vm::TheMachine;

constexpr uint32_t kVector = 0x9F;
constexpr uint32_t kInitAll = 0xC4500;
constexpr uint32_t kSipiAll = 0xC4600 | kVector;
constexpr uint32_t kInitOne = 0x4500;
constexpr uint32_t kSipiOne = 0x4600 | kVector;

// What each started AP saw, in the order they got there.
struct Start {
  uint32_t ApicId;
  uint32_t InitialApicId;
  uint64_t Buffer;
  uint32_t Bist;
  std::thread::id Thread;
};

enum class After { Halt, Spin, Stop };

struct Record {
  std::mutex Lock;
  std::vector<Start> Starts;
  std::atomic<unsigned> Wakes{0};
  After Then = After::Halt;
  std::function<void()> First;

  size_t Count() {
    std::lock_guard Guard(Lock);
    return Starts.size();
  }
};
Record *gRecord = nullptr;

// The start-up code every AP runs: note itself, then wait as the firmware's APs do.
void ApStartup(uint64_t Buffer, uint32_t Bist) {
  if (gRecord->First) {
    gRecord->First();
  }
  Start Seen{GetApicId(), GetInitialApicId(), Buffer, Bist, std::this_thread::get_id()};
  {
    std::lock_guard Guard(gRecord->Lock);
    gRecord->Starts.push_back(Seen);
  }
  switch (gRecord->Then) {
    case After::Halt:
      for (;;) {
        DisableInterrupts();
        HaltCpu();
        gRecord->Wakes++;
      }
    case After::Spin:
      for (;;) {
        CpuPause();
      }
    case After::Stop:
      CpuEnterDeadLoop();
  }
}

VOID EFIAPI ApStartupEntry(UINTN Buffer, UINT32 Bist) { ApStartup(Buffer, Bist); }

class MultiProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { gRecord = &Record_; }
  void TearDown() override {
    // The AP threads end with the machine, wherever they wait.
    kest::vm::ResetMachine();
    gRecord = nullptr;
  }

  void Boot(uint32_t Cpus, uint32_t MaxCpus = 0) {
    kest::vm::QemuOptions Options;
    Options.Cpus = Cpus;
    Options.MaxCpus = MaxCpus;
    auto Description = kest::vm::DescribeQemuMachine(Options);
    Description.BackRam = false;
    kest::vm::ResetMachine(Description);
    TheMachine().Aps.SetStartup(ApStartup);
  }

  bool WaitForStarts(size_t Count) {
    return WaitFor([&] { return Record_.Count() >= Count; });
  }
  static uint64_t Ticks() {
    std::lock_guard Guard(TheMachine().Lock);
    return TheMachine().Clock.Ticks();
  }
  static void InitSipiSipi(uint32_t Init, uint32_t Sipi, uint32_t ApicId = 0) {
    SendIpi(Init, ApicId);
    for (int Pass = 0; Pass < 100; Pass++) {
      CpuPause();
    }
    SendIpi(Sipi, ApicId);
    SendIpi(Sipi, ApicId);
  }
  static unsigned Starts(uint32_t ApicId) {
    std::lock_guard Guard(TheMachine().Lock);
    return TheMachine().Aps.Starts(ApicId);
  }
  std::vector<uint32_t> StartedIds() {
    std::lock_guard Guard(Record_.Lock);
    std::vector<uint32_t> Ids;
    for (const Start &Each : Record_.Starts) {
      Ids.push_back(Each.ApicId);
    }
    return Ids;
  }

  Record Record_;
};

TEST_F(MultiProcessorTest, BroadcastInitSipiSipiStartsEveryApOnceOnAThreadOfItsOwn) {
  for (uint32_t Cpus : {1u, 4u, 16u, 64u}) {
    Boot(Cpus);
    Record_.Starts.clear();
    InitSipiSipi(kInitAll, kSipiAll);
    ASSERT_TRUE(WaitForStarts(Cpus - 1)) << Cpus << " CPUs: " << Record_.Count() << " started";
    std::lock_guard Guard(Record_.Lock);
    std::vector<uint32_t> Ids;
    std::set<std::thread::id> Threads;
    for (const Start &Each : Record_.Starts) {
      Ids.push_back(Each.ApicId);
      EXPECT_EQ(Each.InitialApicId, Each.ApicId) << Cpus;
      EXPECT_EQ(Each.Buffer, uint64_t(kVector) << 12) << Cpus;
      EXPECT_EQ(Each.Bist, 0u) << Cpus;
      EXPECT_NE(Each.Thread, std::this_thread::get_id()) << Cpus;
      Threads.insert(Each.Thread);
    }
    std::sort(Ids.begin(), Ids.end());
    std::vector<uint32_t> Expected;
    for (uint32_t Id = 1; Id < Cpus; Id++) {
      Expected.push_back(Id);
    }
    EXPECT_EQ(Ids, Expected) << Cpus;
    EXPECT_EQ(Threads.size(), size_t(Cpus - 1)) << Cpus;
    // The second SIPI of the pair found every AP started already.
    for (uint32_t Id = 1; Id < Cpus; Id++) {
      EXPECT_EQ(Starts(Id), 1u) << Cpus << " CPUs, APIC ID " << Id;
    }
    EXPECT_EQ(Starts(0), 0u) << "the BSP took its own broadcast";
  }
}

TEST_F(MultiProcessorTest,
       TheNextInitTakesAnApOutOfWhateverItWaitsInAndAUnicastStartsOnlyItsTarget) {
  for (After Then : {After::Halt, After::Spin, After::Stop}) {
    Boot(4);
    Record_.Starts.clear();
    Record_.Then = Then;
    InitSipiSipi(kInitAll, kSipiAll);
    ASSERT_TRUE(WaitForStarts(3));
    // As MP initialisation does before each wake-up, while the APs are still in the code.
    KestVmSetApStartup(ApStartupEntry);
    InitSipiSipi(kInitAll, kSipiAll);
    ASSERT_TRUE(WaitForStarts(6));
    InitSipiSipi(kInitOne, kSipiOne, 2);
    ASSERT_TRUE(WaitForStarts(7));
    EXPECT_EQ(StartedIds().back(), 2u);
    EXPECT_EQ(Starts(1), 2u);
    EXPECT_EQ(Starts(2), 3u);
    EXPECT_EQ(Starts(3), 2u);
    // A SIPI without an INIT before it does nothing to a started AP.
    SendIpi(kSipiAll, 0);
    EXPECT_EQ(Starts(1), 2u);
  }
}

TEST_F(MultiProcessorTest, AStuckApNeverAnswersAndTheOthersArriveInTheOrderATestSets) {
  Boot(16);
  std::vector<uint32_t> Order;
  for (uint32_t Id = 15; Id >= 1; Id--) {
    Order.push_back(Id);
  }
  TheMachine().Aps.SetArrivalOrder(Order);
  TheMachine().Aps.SetStuck(7);
  InitSipiSipi(kInitAll, kSipiAll);
  ASSERT_TRUE(WaitForStarts(14));
  Order.erase(std::find(Order.begin(), Order.end(), 7u));
  EXPECT_EQ(StartedIds(), Order);
  EXPECT_EQ(Starts(7), 0u);
  // Still nothing from it after a long wait on the machine's clock.
  uint64_t Since = Ticks();
  ASSERT_TRUE(WaitFor([&] { return Ticks() - Since > kest::vm::VirtualClock::kFrequency; }));
  EXPECT_EQ(Record_.Count(), 14u);
  InitSipiSipi(kInitOne, kSipiOne, 7);
  EXPECT_EQ(Starts(7), 0u);
}

TEST_F(MultiProcessorTest, TheClockStandsStillUntilAStartedApReachesItsFirstWait) {
  Boot(2);
  // A slow host thread: without the still clock the BSP's wait below would run out first.
  Record_.First = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  InitSipiSipi(kInitAll, kSipiAll);
  uint64_t Since = Ticks();
  uint64_t Limit = 100 * TheMachine().Clock.TicksPerPause();
  while (Record_.Count() == 0 && Ticks() - Since < Limit) {
    CpuPause();
  }
  EXPECT_EQ(Record_.Count(), 1u);
  // At most the one PAUSE that raced the AP's arrival.
  EXPECT_LE(Ticks() - Since, TheMachine().Clock.TicksPerPause());
  // Once it waits in HLT, time moves again.
  EXPECT_TRUE(WaitFor([&] { return Ticks() > Since; }));
}

TEST_F(MultiProcessorTest, NmiAndFixedIpisWakeAHaltedApThatHaltsAgain) {
  Boot(3);
  InitSipiSipi(kInitAll, kSipiAll);
  auto Halted = [](uint32_t ApicId) {
    std::lock_guard Guard(TheMachine().Lock);
    return TheMachine().Aps.Halted(ApicId);
  };
  ASSERT_TRUE(WaitFor([&] { return Halted(1) && Halted(2); }));
  SendIpi(LOCAL_APIC_DELIVERY_MODE_NMI | LOCAL_APIC_ICR_LEVEL_ASSERT, 1);
  ASSERT_TRUE(WaitFor([&] { return Record_.Wakes == 1 && Halted(1); }));
  EXPECT_TRUE(Halted(2));
  SendIpi(LOCAL_APIC_DELIVERY_MODE_FIXED | 0x40, 2);
  ASSERT_TRUE(WaitFor([&] { return Record_.Wakes == 2; }));
  EXPECT_EQ(Starts(1), 1u);
  EXPECT_EQ(Starts(2), 1u);
}

TEST_F(MultiProcessorTest, EachProcessorHasItsOwnApicAndTopologyLeaves) {
  Boot(4, 6);
  auto &Processors = TheMachine().Processors;
  ASSERT_EQ(Processors.size(), 4u);
  for (uint32_t Index = 0; Index < 4; Index++) {
    auto &Cpu = *Processors[Index];
    EXPECT_EQ(Cpu.Apic.Id(), Index);
    EXPECT_EQ(Cpu.Apic.BaseMsr(), 0xFEE00800u | (Index == 0 ? 0x100u : 0u)) << Index;
    EXPECT_EQ(Cpu.Cpuid(1, 0)[1] >> 24, Index);
    EXPECT_EQ((Cpu.Cpuid(1, 0)[1] >> 16) & 0xFF, 6u);
    EXPECT_NE(Cpu.Cpuid(1, 0)[3] & (1u << 28), 0u);
    for (uint32_t SubLeaf = 0; SubLeaf < 3; SubLeaf++) {
      EXPECT_EQ(Cpu.Cpuid(0xB, SubLeaf)[3], Index) << Index << "." << SubLeaf;
    }
  }
  // Six cores of one thread in one package take three core bits.
  UINT32 Package, Core, Thread;
  GetProcessorLocation(13, &Package, &Core, &Thread);
  EXPECT_EQ((std::vector<UINT32>{Package, Core, Thread}), (std::vector<UINT32>{1, 5, 0}));

  // An AP switched to x2APIC mode leaves the others in xAPIC mode.
  Record_.First = [] {
    if (GetInitialApicId() == 2) {
      SwitchApicMode(LOCAL_APIC_MODE_X2APIC);
    }
  };
  InitSipiSipi(kInitAll, kSipiAll);
  ASSERT_TRUE(WaitForStarts(3));
  std::lock_guard Guard(TheMachine().Lock);
  EXPECT_TRUE(Processors[2]->Apic.X2Apic());
  EXPECT_FALSE(Processors[1]->Apic.X2Apic());
  EXPECT_FALSE(Processors[0]->Apic.X2Apic());
}

TEST(LocalApicModel, TheBaseMsrTakesOnlyTheModeChangesTheArchitectureAllows) {
  constexpr uint64_t kBase = 0xFEE00000, kEn = 0x800, kExtd = 0x400, kBsp = 0x100;
  struct {
    const char *Name;
    uint64_t From, Written, After;
  } const Rows[] = {
      {"xAPIC to x2APIC", kBase | kEn, kBase | kEn | kExtd, kBase | kEn | kExtd},
      {"x2APIC straight back to xAPIC is refused", kBase | kEn | kExtd, kBase | kEn,
       kBase | kEn | kExtd},
      {"x2APIC to disabled", kBase | kEn | kExtd, kBase, kBase},
      {"x2APIC enable without the APIC enable is refused", kBase, kBase | kExtd, kBase},
      {"the BSP flag is cleared", kBase | kEn | kBsp, kBase | kEn, kBase | kEn},
      {"the BSP flag is set", kBase | kEn, kBase | kEn | kBsp, kBase | kEn | kBsp},
      {"the page moves", kBase | kEn, 0xFEC00000 | kEn, 0xFEC00000 | kEn},
  };
  for (const auto &Row : Rows) {
    LocalApic Apic;
    Apic.SetBaseMsr(Row.From);
    Apic.WriteMsr(LocalApic::kBaseMsr, Row.Written);
    EXPECT_EQ(Apic.BaseMsr(), Row.After) << Row.Name;
  }
}

TEST(LocalApicModel, IdRegisterAndTimerFollowTheModeAndTheClock) {
  kest::vm::VirtualClock Clock;
  LocalApic Apic(0x21, false);
  Apic.SetClock(&Clock);
  EXPECT_EQ(Apic.ReadRegister(0x20), 0x21000000u);
  EXPECT_EQ(Apic.ReadRegister(0x320), 0x10000u) << "LVT timer masked at power-on";
  EXPECT_EQ(Apic.ReadRegister(0xF0), 0xFFu);
  Apic.WriteRegister(0x3E0, 0xB);  // divide by 1
  Apic.WriteRegister(0x380, 1000000);
  Clock.Advance(3579545 / 1000);  // about 1 ms: 1,000,000 ns less a little
  EXPECT_EQ(Apic.ReadRegister(0x390), 1000000u - uint32_t(3579ull * 1000000000 / 3579545));
  Clock.Advance(3579545 / 1000);
  EXPECT_EQ(Apic.ReadRegister(0x390), 0u) << "one-shot stops at 0";
  Apic.WriteRegister(0x320, 1u << 17);
  EXPECT_GT(Apic.ReadRegister(0x390), 0u) << "periodic starts over";
  Apic.WriteRegister(0x380, 0);
  EXPECT_EQ(Apic.ReadRegister(0x390), 0u);

  Apic.WriteMsr(LocalApic::kBaseMsr,
                LocalApic::kDefaultBase | LocalApic::kEnable | LocalApic::kExtd);
  EXPECT_EQ(Apic.ReadMsr(0x802), 0x21u);
  // Cluster 2, bit 1 of the sixteen.
  EXPECT_EQ(Apic.ReadMsr(0x80D), 0x00020002u);
  Apic.WriteMsr(0x802, 5);
  EXPECT_EQ(Apic.Id(), 0x21u) << "the x2APIC ID is read-only";
}

}  // namespace
