// MP initialisation on the simulated machine: counting 1 to 64 processors, the sort by APIC ID,
// the waits for APs that do not come, the wake-up buffer, x2APIC mode and the two HOBs.
#include "pei/cpu/mp/MpInit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "Guid/MpInitHobs.h"
#include "host/vm/Machine.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/microcode/Microcode.h"
#include "pei/lib/HobLib.h"
#include "support/vm/AcpiTimer.h"
#include "tests/pei/cpu/mp/MpMachine.h"

namespace {

using kest::test::MpMachine;
using kest::test::MpMachineOptions;
using kest::vm::TheMachine;

constexpr uint64_t kTicksPerSecond = ACPI_TIMER_FREQUENCY;

std::vector<uint32_t> Ids(uint32_t Count, uint32_t Stride = 1) {
  std::vector<uint32_t> List;
  for (uint32_t Index = 0; Index < Count; Index++) {
    List.push_back(Index * Stride);
  }
  return List;
}

#define REQUIRE_READY(Machine)            \
  do {                                    \
    if (!(Machine).Ready()) {             \
      GTEST_SKIP() << (Machine).Reason(); \
    }                                     \
  } while (false)

std::vector<uint32_t> ApicIdsOf(MpMachine &Machine) {
  std::vector<uint32_t> List;
  for (const CPU_INFO_IN_HOB &Info : Machine.CpuInfo()) {
    List.push_back(Info.ApicId);
  }
  return List;
}

std::vector<uint64_t> MicrocodeOffsets(uint32_t *Count) {
  VOID *Hob = PeiGetFirstGuidHob(&gMicrocodePatchHobGuid);
  if (Hob == nullptr) {
    return {};
  }
  MICROCODE_PATCH_HOB Header;
  std::memcpy(&Header, GetGuidHobData(Hob), sizeof(Header));
  *Count = Header.ProcessorCount;
  std::vector<uint64_t> Offsets(Header.ProcessorCount);
  std::memcpy(Offsets.data(), (uint8_t *)GetGuidHobData(Hob) + sizeof(Header),
              Offsets.size() * sizeof(uint64_t));
  EXPECT_EQ(GetGuidHobDataSize(Hob), sizeof(Header) + Offsets.size() * sizeof(uint64_t));
  return Offsets;
}

TEST(MpInit, OneProcessorWakesNothingAndStillBuildsBothHobs) {
  MpMachine Machine({});
  REQUIRE_READY(Machine);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  CPU_MP_DATA *Data = Machine.MpData();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->CpuCount, 1u);
  EXPECT_EQ(Data->BspIndex, 0u);
  // No buffer was needed, so none was chosen.
  EXPECT_EQ(Data->WakeupBuffer, MP_WAKEUP_BUFFER_NONE);
  uint32_t Count = 0;
  EXPECT_EQ(MicrocodeOffsets(&Count), std::vector<uint64_t>{MICROCODE_PATCH_NONE});
  EXPECT_EQ(Count, 1u);
  EXPECT_NE(Machine.Log().find("AP Loop Mode is 1\r\n"), std::string::npos);
  EXPECT_TRUE(kest::test::FailedAssertions().empty());
}

struct CountCase {
  const char *Name;
  uint32_t Cpus;
  uint32_t BootCpus;
};

class MpInitCount : public testing::TestWithParam<CountCase> {};

// Every processor counted and sorted; each AP's entry names its own stack.
TEST_P(MpInitCount, CountsSortsAndGivesEveryProcessorItsStack) {
  const CountCase &Case = GetParam();
  MpMachineOptions Options;
  Options.ApicIds = Ids(Case.Cpus, 2);
  std::reverse(Options.ApicIds.begin() + 1, Options.ApicIds.end());
  Options.BootCpus = Case.BootCpus;
  MpMachine Machine(Options);
  REQUIRE_READY(Machine);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  CPU_MP_DATA *Data = Machine.MpData();
  ASSERT_EQ(Data->CpuCount, Case.Cpus);
  EXPECT_EQ(ApicIdsOf(Machine), Ids(Case.Cpus, 2));
  EXPECT_EQ(Data->BspIndex, 0u);
  std::set<uint64_t> Stacks;
  for (const CPU_INFO_IN_HOB &Info : Machine.CpuInfo()) {
    EXPECT_EQ(Info.InitialApicId, Info.ApicId);
    EXPECT_EQ(Info.Health, 0u);
    EXPECT_EQ((Info.ApTopOfStack - Data->StackBase) % MP_AP_STACK_SIZE, 0u);
    Stacks.insert(Info.ApTopOfStack);
  }
  EXPECT_EQ(Stacks.size(), Case.Cpus);
  for (uint32_t Index = 0; Index < Data->CpuCount; Index++) {
    EXPECT_EQ(Data->CpuData[Index].State, ApStateIdle) << Index;
    EXPECT_TRUE(Data->CpuData[Index].Healthy) << Index;
  }
  uint32_t Count = 0;
  EXPECT_EQ(MicrocodeOffsets(&Count).size(), Case.Cpus);
  std::string Log = Machine.Log();
  EXPECT_NE(Log.find("MpInitLib: Find " + std::to_string(Case.Cpus) + " processors in system.\r\n"),
            std::string::npos);
  // The buffer is the highest free page of the low RAM, given back its content afterwards.
  EXPECT_EQ(Data->WakeupBuffer, MpMachine::kLowBase + MpMachine::kLowSize - 0x1000);
  EXPECT_TRUE(kest::test::FailedAssertions().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cpus, MpInitCount,
    testing::Values(CountCase{"Two", 2, 2}, CountCase{"Four", 4, 4}, CountCase{"Sixteen", 16, 16},
                    CountCase{"SixtyFourCounted", 64, 0}, CountCase{"SixtyFour", 64, 64}),
    [](const testing::TestParamInfo<CountCase> &Info) { return std::string(Info.param.Name); });

// More processors than the maximum: the APs past it park in the start-up code without a stack or
// a record, so exactly the maximum is counted and nothing is written past the MP buffer.
TEST(MpInit, ProcessorsPastTheMaximumAreLeftParked) {
  for (uint32_t Cpus : {65u, 100u, 255u}) {
    SCOPED_TRACE(std::to_string(Cpus) + " processors");
    MpMachineOptions Options;
    Options.ApicIds = Ids(Cpus);
    Options.BootCpus = Cpus;
    Options.MaxCpus = 64;
    MpMachine Machine(Options);
    REQUIRE_READY(Machine);
    ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
    CPU_MP_DATA *Data = Machine.MpData();
    ASSERT_EQ(Data->CpuCount, 64u);
    UINTN Number = 0, Enabled = 0;
    ASSERT_EQ(MpInitLibGetNumberOfProcessors(&Number, &Enabled), EFI_SUCCESS);
    EXPECT_EQ(Number, 64u);
    EXPECT_EQ(Enabled, 64u);
    std::set<uint64_t> Stacks, Counted;
    for (const CPU_INFO_IN_HOB &Info : Machine.CpuInfo()) {
      uint64_t Top = Info.ApTopOfStack;
      EXPECT_LE(Top, Data->StackBase + 64 * MP_AP_STACK_SIZE);
      Stacks.insert(Top);
      Counted.insert(Info.ApicId);
    }
    EXPECT_EQ(Stacks.size(), 64u);
    EXPECT_EQ(Counted.size(), 64u);
    std::string Log = Machine.Log();
    EXPECT_NE(Log.find("MpInitLib: Find 64 processors in system.\r\n"), std::string::npos);
    EXPECT_NE(Log.find("MpInitLib: " + std::to_string(Cpus - 64) +
                       " processors past the maximum of 64 left parked\r\n"),
              std::string::npos)
        << Log;
    EXPECT_TRUE(kest::test::FailedAssertions().empty());

    // A later wake-up reaches the counted APs and none of the parked ones: each counted AP is
    // named, so a parked one is never started again to run in the buffer while it is given back.
    std::map<uint32_t, unsigned> Before;
    for (uint32_t Id = 1; Id < Cpus; Id++) {
      Before[Id] = TheMachine().Aps.Starts(Id);
    }
    EXPECT_TRUE(WakeUpAP(Data, TRUE, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(Data->FinishedCount, 63u);
    EXPECT_EQ(Data->CpuCount, 64u);
    for (uint32_t Id = 1; Id < Cpus; Id++) {
      EXPECT_EQ(TheMachine().Aps.Starts(Id), Before[Id] + (Counted.count(Id) != 0 ? 1 : 0)) << Id;
    }
  }
}

// APIC IDs 0, 4, 2, 6 arriving in that order end sorted, and everything an AP recorded about
// itself (self-test result, health, platform ID) moves with its APIC ID.
TEST(MpInit, SortMovesWholeRecords) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 4, 2, 6};
  Options.ArrivalOrder = {4, 2, 6};
  Options.PlatformIds = {0, 4, 2, 6};
  Options.Bists = {{4, 0x40}};
  Options.BootCpus = 4;
  MpMachine Machine(Options);
  REQUIRE_READY(Machine);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  CPU_MP_DATA *Data = Machine.MpData();
  ASSERT_EQ(ApicIdsOf(Machine), (std::vector<uint32_t>{0, 2, 4, 6}));
  std::set<const volatile UINT32 *> Signals;
  std::vector<CPU_INFO_IN_HOB> CpuInfo = Machine.CpuInfo();
  for (uint32_t Index = 0; Index < 4; Index++) {
    const CPU_INFO_IN_HOB &Info = CpuInfo[Index];
    EXPECT_EQ(Data->CpuData[Index].PlatformId, Info.ApicId) << Index;
    EXPECT_EQ(Info.Health, Info.ApicId == 4 ? 0x40u : 0u) << Index;
    EXPECT_EQ(bool(Data->CpuData[Index].Healthy), Info.ApicId != 4) << Index;
    Signals.insert(Data->CpuData[Index].StartSignal);
  }
  EXPECT_EQ(Signals.size(), 4u);
  EFI_PROCESSOR_INFORMATION Processor;
  ASSERT_EQ(MpInitLibGetProcessorInfo(2, &Processor, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Processor.ProcessorId, 4u);
  EXPECT_EQ(Processor.StatusFlag, PROCESSOR_ENABLED_BIT);
}

// Four processors (or six); the platform's counts may be wrong or an AP may never answer. The
// count is what answers, and the wait for what does not is bounded: a boot count that never
// arrives costs a second after the last AP that came, not 0xFFFFFFFF microseconds (71
// minutes). Past the maximum the APs are counted up to it, and those beyond are waited for
// until they have parked: as soon as they are there.
TEST(MpInit, WaitsForApsAreCapped) {
  struct Case {
    uint32_t BootCpus;
    uint32_t MaxCpus;
    std::vector<uint32_t> Stuck;
    std::vector<uint32_t> Counted;
    uint64_t MaxTicks;
    std::vector<uint32_t> ApicIds = {0, 1, 2, 3};
    std::vector<uint32_t> ArrivalOrder = {};
  } Cases[] = {
      {0, 8, {2}, {0, 1, 3}, 3 * kTicksPerSecond},
      {4, 8, {2}, {0, 1, 3}, 3 * kTicksPerSecond},
      {8, 8, {2}, {0, 1, 3}, 3 * kTicksPerSecond},
      {8, 8, {}, {0, 1, 2, 3}, 3 * kTicksPerSecond},
      {16, 4, {}, {0, 1, 2, 3}, 3 * kTicksPerSecond},
      {6, 4, {}, {0, 1, 2, 3}, kTicksPerSecond / 2, {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(testing::Message() << "boot " << Row.BootCpus << " max " << Row.MaxCpus);
    MpMachineOptions Options;
    Options.ApicIds = Row.ApicIds;
    Options.ArrivalOrder = Row.ArrivalOrder;
    Options.StuckApicIds = Row.Stuck;
    Options.BootCpus = Row.BootCpus;
    Options.MaxCpus = Row.MaxCpus;
    MpMachine Machine(Options);
    REQUIRE_READY(Machine);
    uint64_t Start = Machine.Ticks();
    ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
    EXPECT_EQ(ApicIdsOf(Machine), Row.Counted);
    EXPECT_LT(Machine.Ticks() - Start, Row.MaxTicks);
  }
}

TEST(MpInit, NoBufferBelowOneMegabyteStartsNoAp) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 1, 2, 3};
  Options.BootCpus = 4;
  Options.LowMemory = false;
  MpMachine Machine(Options);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  EXPECT_EQ(Machine.MpData()->CpuCount, 1u);
  for (uint32_t Id : {1u, 2u, 3u}) {
    EXPECT_EQ(TheMachine().Aps.Starts(Id), 0u) << Id;
  }
  EXPECT_NE(Machine.Log().find("no wake-up buffer below 1 MB"), std::string::npos);
}

// A memory allocation in the top page pushes the buffer a buffer's size lower.
TEST(MpInit, AllocationsPushTheBufferLower) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 1};
  Options.BootCpus = 2;
  MpMachine Machine(Options);
  REQUIRE_READY(Machine);
  auto *Hob = (EFI_HOB_MEMORY_ALLOCATION *)InternalPeiCreateHob(EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                                                sizeof(EFI_HOB_MEMORY_ALLOCATION));
  ASSERT_NE(Hob, nullptr);
  std::memset(&Hob->AllocDescriptor, 0, sizeof(Hob->AllocDescriptor));
  Hob->AllocDescriptor.MemoryBaseAddress = MpMachine::kLowBase + MpMachine::kLowSize - 0x800;
  Hob->AllocDescriptor.MemoryLength = 0x800;
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  EXPECT_EQ(Machine.MpData()->CpuCount, 2u);
  EXPECT_EQ(Machine.MpData()->WakeupBuffer, MpMachine::kLowBase + MpMachine::kLowSize - 0x2000);
}

// An initial APIC ID above 254 needs x2APIC mode: every processor is switched before sorting.
TEST(MpInit, ApicIdAbove254ForcesX2ApicOnEveryProcessor) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 300, 1};
  Options.BootCpus = 3;
  MpMachine Machine(Options);
  REQUIRE_READY(Machine);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  EXPECT_EQ(ApicIdsOf(Machine), (std::vector<uint32_t>{0, 1, 300}));
  EXPECT_NE(Machine.Log().find("Force x2APIC mode!\r\n"), std::string::npos);
  EXPECT_NE(Machine.Log().find("APIC MODE is 2\r\n"), std::string::npos);
  for (auto &Cpu : TheMachine().Processors) {
    EXPECT_NE(Cpu->ReadMsr(MSR_IA32_APIC_BASE) & APIC_BASE_X2APIC_ENABLE, 0u);
  }
}

// The APs take the BSP's MTRRs in the synchronisation after counting.
TEST(MpInit, ApsTakeTheBspMtrrs) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 1, 2};
  Options.BootCpus = 3;
  MpMachine Machine(Options);
  REQUIRE_READY(Machine);
  TheMachine().Cpu.SetMsr(MSR_IA32_MTRR_PHYSBASE0, 0x80000006);
  TheMachine().Cpu.SetMsr(MSR_IA32_MTRR_PHYSMASK0, 0xFF80000800);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  for (auto &Cpu : TheMachine().Processors) {
    EXPECT_EQ(Cpu->ReadMsr(MSR_IA32_MTRR_PHYSBASE0), 0x80000006u);
    EXPECT_EQ(Cpu->ReadMsr(MSR_IA32_MTRR_PHYSMASK0), 0xFF80000800u);
  }
}

// The microcode patch region an earlier phase left: every core takes the patch, a second thread
// of a core neither loads nor records one, and the HOB lists each processor's choice.
TEST(MpInit, MicrocodePatchHobListsEachProcessorsPatch) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 1, 2, 3};
  Options.BootCpus = 4;
  Options.ThreadBits = 1;
  MpMachine Machine(Options);
  REQUIRE_READY(Machine);
  // One patch for this signature and platform 0, after 1 KB of padding.
  std::vector<uint8_t> Region(1024 + 2048, 0);
  CPU_MICROCODE_HEADER Header = {};
  Header.HeaderVersion = 1;
  Header.UpdateRevision = 0x10;
  Header.ProcessorSignature = 0x000806EC;
  Header.ProcessorFlags = 1;
  std::memcpy(Region.data() + 1024, &Header, sizeof(Header));
  uint32_t Sum = 0;
  for (size_t Offset = 1024; Offset < Region.size(); Offset += 4) {
    uint32_t Word;
    std::memcpy(&Word, Region.data() + Offset, 4);
    Sum += Word;
  }
  Header.Checksum = 0u - Sum;
  std::memcpy(Region.data() + 1024, &Header, sizeof(Header));
  MICROCODE_PATCH_HOB Earlier = {uint64_t(uintptr_t(Region.data())), Region.size(), 0, 0};
  ASSERT_NE(PeiBuildGuidDataHob(&gMicrocodePatchHobGuid, &Earlier, sizeof(Earlier)), nullptr);

  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  // The HOB this set-up built is the last one of the name.
  VOID *Hob = PeiGetNextGuidHob(&gMicrocodePatchHobGuid,
                                GetNextHobAfter(PeiGetFirstGuidHob(&gMicrocodePatchHobGuid)));
  ASSERT_NE(Hob, nullptr);
  MICROCODE_PATCH_HOB Built;
  std::memcpy(&Built, GetGuidHobData(Hob), sizeof(Built));
  EXPECT_EQ(Built.PatchBase, Earlier.PatchBase);
  EXPECT_EQ(Built.PatchRegionSize, Earlier.PatchRegionSize);
  ASSERT_EQ(Built.ProcessorCount, 4u);
  std::vector<uint64_t> Offsets(4);
  std::memcpy(Offsets.data(), (uint8_t *)GetGuidHobData(Hob) + sizeof(Built), 4 * sizeof(uint64_t));
  EXPECT_EQ(Offsets,
            (std::vector<uint64_t>{1024, MICROCODE_PATCH_NONE, 1024, MICROCODE_PATCH_NONE}));
  EXPECT_NE(Machine.Log().find("GetMicrocodePatchInfoFromHob: MicrocodeBase = 0x"),
            std::string::npos);
}

// A second set-up takes the first one's record over: the processors are not counted again, the
// APs restart from the BSP's registers, and the old record points to the new one.
TEST(MpInit, SecondSetUpTakesTheFirstRecordOver) {
  MpMachineOptions Options;
  Options.ApicIds = {0, 2, 1};
  Options.BootCpus = 3;
  MpMachine Machine(Options);
  REQUIRE_READY(Machine);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  CPU_MP_DATA *First = Machine.MpData();
  unsigned Starts = TheMachine().Aps.Starts(2);
  ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
  ASSERT_NE(First->NewCpuMpData, nullptr);
  CPU_MP_DATA *Second = First->NewCpuMpData;
  EXPECT_EQ(Second->CpuCount, 3u);
  EXPECT_EQ(Second->CpuInfoInHob, First->CpuInfoInHob);
  EXPECT_EQ(Second->InitFlag, ApInitComplete);
  // One synchronisation wake-up, no count.
  EXPECT_EQ(TheMachine().Aps.Starts(2), Starts + 1);
  for (uint32_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(Second->CpuData[Index].State, ApStateIdle) << Index;
  }
}

struct TicksCase {
  UINTN Microseconds;
  UINT64 Ticks;
};

TEST(MpInit, TimeoutToTicks) {
  constexpr TicksCase kCases[] = {
      {0, 0},
      {1000, 3579},
      {1000000, 3579545},
      {0xFFFFFFFF, 0xFFFFFFFFull * 3579545 / 1000000},
      // Past 64 bits of product: whole seconds, then as many ticks as fit.
      {~(UINTN)0 / 1000, (~(UINTN)0 / 1000 / 1000000) * 3579545},
      {~(UINTN)0, ~0ull},
  };
  MpMachine Machine({});
  for (const TicksCase &Case : kCases) {
    UINT64 Last = 0;
    EXPECT_EQ(TimeoutToTicks(Case.Microseconds, &Last), Case.Ticks) << Case.Microseconds;
  }
}

TEST(MpInit, TimeoutElapsedAcrossTheTimerWrap) {
  MpMachine Machine({});
  UINT64 Last = 0xFFFFF0;  // 16 ticks before the 24-bit counter wraps
  UINT64 Elapsed = 0;
  {
    std::lock_guard<std::mutex> Guard(TheMachine().Lock);
    TheMachine().Clock.SetTicks(0x1000010);
  }
  EXPECT_FALSE(TimeoutElapsed(&Last, &Elapsed, 32));
  EXPECT_EQ(Elapsed, 32u);
  EXPECT_EQ(Last, 0x10u);
  {
    std::lock_guard<std::mutex> Guard(TheMachine().Lock);
    TheMachine().Clock.SetTicks(0x1000011);
  }
  EXPECT_TRUE(TimeoutElapsed(&Last, &Elapsed, 32));
  EXPECT_FALSE(TimeoutElapsed(&Last, &Elapsed, 0));
}

}  // namespace
