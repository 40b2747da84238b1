// The MP services PPIs on the simulated machine: procedures on all APs, on one, with and without
// time-outs, in parallel and one after another; counts, processor information, enabling and
// disabling, and the checks every member makes first.
#include "pei/cpu/mp/MpServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "host/vm/Machine.h"
#include "pei/cpu/local-apic/LocalApic.h"
#include "pei/cpu/mp/MpInit.h"
#include "support/base/cpu/Processor.h"
#include "tests/pei/cpu/mp/MpMachine.h"

namespace {

using kest::test::MpMachine;
using kest::test::MpMachineOptions;
using kest::vm::TheMachine;

MpMachineOptions Cpus(std::vector<uint32_t> ApicIds) {
  MpMachineOptions Options;
  Options.ApicIds = std::move(ApicIds);
  Options.BootCpus = uint32_t(Options.ApicIds.size());
  return Options;
}

// A set-up machine; the tests skip where the low RAM cannot be had.
class MpServicesTest : public testing::Test {
 protected:
  void Boot(const MpMachineOptions &Options) {
    Machine_ = std::make_unique<MpMachine>(Options);
    if (!Machine_->Ready()) {
      GTEST_SKIP() << Machine_->Reason();
    }
    ASSERT_EQ(MpInitLibSetUp(), EFI_SUCCESS);
    Data_ = Machine_->MpData();
  }
  void TearDown() override { Machine_.reset(); }

  EFI_PEI_MP_SERVICES_PPI *Ppi() { return &mMpServicesPpi; }
  PEI_MP_SERVICES2_PPI *Ppi2() { return &mMpServices2Ppi; }
  CONST EFI_PEI_SERVICES **Services() { return Machine_->PeiServices(); }

  std::unique_ptr<MpMachine> Machine_;
  CPU_MP_DATA *Data_ = nullptr;
};

// What a procedure saw: the processor number WhoAmI gave, in the order the calls ran.
struct Visits {
  std::mutex Lock;
  std::vector<UINTN> Numbers;
};

VOID EFIAPI RecordWhoAmI(VOID *Argument) {
  auto *Seen = (Visits *)Argument;
  UINTN Number = ~(UINTN)0;
  EFI_STATUS Status = MpInitLibWhoAmI(&Number);
  std::lock_guard<std::mutex> Guard(Seen->Lock);
  Seen->Numbers.push_back(Status == EFI_SUCCESS ? Number : ~(UINTN)0);
}

// Spins (with PAUSE, where an INIT can reach it) until the flag is set.
VOID EFIAPI SpinUntilReleased(VOID *Argument) {
  auto *Release = (std::atomic<bool> *)Argument;
  while (!Release->load()) {
    CpuPause();
  }
}

VOID EFIAPI AskCountOnAp(VOID *Argument) {
  UINTN Count = 0;
  UINTN Enabled = 0;
  *(EFI_STATUS *)Argument = MpInitLibGetNumberOfProcessors(&Count, &Enabled);
}

std::vector<UINTN> Sorted(std::vector<UINTN> List) {
  std::sort(List.begin(), List.end());
  return List;
}

TEST_F(MpServicesTest, OneProcessor) {
  Boot({});
  Visits Seen;
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, FALSE, 0, &Seen),
            EFI_NOT_STARTED);
  EXPECT_EQ(Ppi2()->StartupAllCPUs(Ppi2(), RecordWhoAmI, 0, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Seen.Numbers, std::vector<UINTN>{0});
  UINTN Count = 0;
  UINTN Enabled = 0;
  EXPECT_EQ(Ppi()->GetNumberOfProcessors(Services(), Ppi(), &Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Enabled, 1u);
}

TEST_F(MpServicesTest, StartupAllApsRunsOnEveryApInParallelOrInTurn) {
  Boot(Cpus({0, 1, 2, 3}));
  for (BOOLEAN SingleThread : {FALSE, TRUE}) {
    for (UINTN Timeout : {UINTN(0), UINTN(1000000)}) {
      SCOPED_TRACE(testing::Message() << "single " << int(SingleThread) << " timeout " << Timeout);
      Visits Seen;
      EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, SingleThread, Timeout, &Seen),
                EFI_SUCCESS);
      if (SingleThread) {
        EXPECT_EQ(Seen.Numbers, (std::vector<UINTN>{1, 2, 3}));
      } else {
        EXPECT_EQ(Sorted(Seen.Numbers), (std::vector<UINTN>{1, 2, 3}));
      }
      for (uint32_t Index = 1; Index < 4; Index++) {
        EXPECT_EQ(Data_->CpuData[Index].State, ApStateIdle) << Index;
      }
    }
  }
  Visits All;
  EXPECT_EQ(Ppi2()->StartupAllCPUs(Ppi2(), RecordWhoAmI, 0, &All), EFI_SUCCESS);
  EXPECT_EQ(Sorted(All.Numbers), (std::vector<UINTN>{0, 1, 2, 3}));
}

TEST_F(MpServicesTest, StartupThisApRunsOnThatAp) {
  Boot(Cpus({0, 2, 4, 6}));
  for (UINTN Number : {3u, 1u, 2u}) {
    Visits Seen;
    EXPECT_EQ(Ppi()->StartupThisAP(Services(), Ppi(), RecordWhoAmI, Number, 0, &Seen), EFI_SUCCESS);
    EXPECT_EQ(Seen.Numbers, std::vector<UINTN>{Number});
  }
  // Only the BSP may ask for the counts.
  EFI_STATUS OnAp = EFI_SUCCESS;
  EXPECT_EQ(Ppi2()->StartupThisAP(Ppi2(), AskCountOnAp, 2, 0, &OnAp), EFI_SUCCESS);
  EXPECT_EQ(OnAp, EFI_DEVICE_ERROR);
}

// A procedure that does not come back in time: EFI_TIMEOUT, and the AP is reset and usable.
TEST_F(MpServicesTest, TimeOutResetsTheApToIdle) {
  Boot(Cpus({0, 1, 2}));
  std::atomic<bool> Never{false};
  EXPECT_EQ(Ppi()->StartupThisAP(Services(), Ppi(), SpinUntilReleased, 2, 1000, &Never),
            EFI_TIMEOUT);
  EXPECT_EQ(Data_->CpuData[2].State, ApStateIdle);
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), SpinUntilReleased, FALSE, 1000, &Never),
            EFI_TIMEOUT);
  Visits Seen;
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, FALSE, 0, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Sorted(Seen.Numbers), (std::vector<UINTN>{1, 2}));
}

// An AP that stops answering after the count: time-out 0 does not hang the caller; the AP is
// disabled and nothing waits for it again.
TEST_F(MpServicesTest, StuckApDoesNotHangAWaitWithoutTimeOut) {
  Boot(Cpus({0, 1, 2}));
  TheMachine().Aps.SetStuck(2);
  Visits Seen;
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, FALSE, 0, &Seen), EFI_TIMEOUT);
  EXPECT_EQ(Seen.Numbers, std::vector<UINTN>{1});
  EXPECT_EQ(Data_->CpuData[2].State, ApStateDisabled);
  EXPECT_EQ(Ppi()->StartupThisAP(Services(), Ppi(), RecordWhoAmI, 2, 0, &Seen),
            EFI_INVALID_PARAMETER);
  Seen.Numbers.clear();
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, TRUE, 0, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Seen.Numbers, std::vector<UINTN>{1});
}

TEST_F(MpServicesTest, DisabledApIsSkippedAndCountedOnlyAsPresent) {
  Boot(Cpus({0, 1, 2, 3}));
  EXPECT_EQ(Ppi()->EnableDisableAP(Services(), Ppi(), 2, FALSE, nullptr), EFI_SUCCESS);
  UINTN Count = 0;
  UINTN Enabled = 0;
  EXPECT_EQ(Ppi2()->GetNumberOfProcessors(Ppi2(), &Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Count, 4u);
  EXPECT_EQ(Enabled, 3u);
  Visits Seen;
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, FALSE, 0, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Sorted(Seen.Numbers), (std::vector<UINTN>{1, 3}));
  EFI_PROCESSOR_INFORMATION Info = {};
  EXPECT_EQ(Ppi()->GetProcessorInfo(Services(), Ppi(), 2, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.StatusFlag, PROCESSOR_HEALTH_STATUS_BIT);

  UINT32 Unhealthy = 0;
  EXPECT_EQ(Ppi()->EnableDisableAP(Services(), Ppi(), 2, TRUE, &Unhealthy), EFI_SUCCESS);
  EXPECT_EQ(Ppi()->GetProcessorInfo(Services(), Ppi(), 2, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.StatusFlag, PROCESSOR_ENABLED_BIT);
  Seen.Numbers.clear();
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, TRUE, 0, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Seen.Numbers, (std::vector<UINTN>{1, 2, 3}));
}

TEST_F(MpServicesTest, BusyApMakesStartupAllApsNotReadyWithoutWakingAnything) {
  Boot(Cpus({0, 1, 2}));
  ChangeApState(&Data_->CpuData[1], ApStateBusy);
  unsigned Before = TheMachine().Aps.Starts(2);
  Visits Seen;
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, FALSE, 0, &Seen), EFI_NOT_READY);
  EXPECT_EQ(TheMachine().Aps.Starts(2), Before);
  EXPECT_TRUE(Seen.Numbers.empty());
  ChangeApState(&Data_->CpuData[1], ApStateIdle);
}

TEST_F(MpServicesTest, ProcessorInformation) {
  Boot(Cpus({0, 4, 2}));
  EFI_PROCESSOR_INFORMATION Info;
  std::memset(&Info, 0xAA, sizeof(Info));
  ASSERT_EQ(Ppi()->GetProcessorInfo(Services(), Ppi(), 0 | CPU_V2_EXTENDED_TOPOLOGY, &Info),
            EFI_SUCCESS);
  EXPECT_EQ(Info.ProcessorId, 0u);
  EXPECT_EQ(Info.StatusFlag,
            PROCESSOR_AS_BSP_BIT | PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT);
  // No leaf 0x1F: the three-level split, and no die, tile or module.
  EXPECT_EQ(Info.ExtendedInformation.Location2.Die, 0u);
  EXPECT_EQ(Info.ExtendedInformation.Location2.Tile, 0u);
  EXPECT_EQ(Info.ExtendedInformation.Location2.Module, 0u);
  ASSERT_EQ(Ppi2()->GetProcessorInfo(Ppi2(), 2, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.ProcessorId, 4u);
  EXPECT_EQ(Info.StatusFlag, PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT);
  // The machine's topology: one thread per core, eight bits of core.
  EXPECT_EQ(Info.Location.Package, 0u);
  EXPECT_EQ(Info.Location.Core, 4u);
  EXPECT_EQ(Info.Location.Thread, 0u);
  UINT32 Health = 1;
  EXPECT_EQ(MpInitLibGetProcessorInfo(1, &Info, &Health), EFI_SUCCESS);
  EXPECT_EQ(Health, 0u);
}

// Each member's checks, in their order: the first failing one decides.
TEST_F(MpServicesTest, ChecksBeforeAnything) {
  Boot(Cpus({0, 1}));
  UINTN Number = 0;
  EFI_PROCESSOR_INFORMATION Info = {};
  struct Case {
    const char *Name;
    EFI_STATUS Got;
    EFI_STATUS Expected;
  } Cases[] = {
      {"count without outputs", Ppi()->GetNumberOfProcessors(Services(), Ppi(), &Number, nullptr),
       EFI_INVALID_PARAMETER},
      {"count, both null", MpInitLibGetNumberOfProcessors(nullptr, nullptr), EFI_INVALID_PARAMETER},
      {"info without buffer", Ppi()->GetProcessorInfo(Services(), Ppi(), 0, nullptr),
       EFI_INVALID_PARAMETER},
      {"info past the end", Ppi()->GetProcessorInfo(Services(), Ppi(), 2, &Info), EFI_NOT_FOUND},
      {"info, high bits", Ppi()->GetProcessorInfo(Services(), Ppi(), 0x2000001, &Info),
       EFI_SUCCESS},
      {"all without procedure", Ppi()->StartupAllAPs(Services(), Ppi(), nullptr, FALSE, 0, nullptr),
       EFI_INVALID_PARAMETER},
      {"this AP past the end", Ppi()->StartupThisAP(Services(), Ppi(), RecordWhoAmI, 2, 0, nullptr),
       EFI_NOT_FOUND},
      {"this AP is the BSP", Ppi()->StartupThisAP(Services(), Ppi(), RecordWhoAmI, 0, 0, nullptr),
       EFI_INVALID_PARAMETER},
      {"this AP without procedure", Ppi()->StartupThisAP(Services(), Ppi(), nullptr, 1, 0, nullptr),
       EFI_INVALID_PARAMETER},
      {"disable the BSP", Ppi()->EnableDisableAP(Services(), Ppi(), 0, FALSE, nullptr),
       EFI_INVALID_PARAMETER},
      {"disable past the end", Ppi()->EnableDisableAP(Services(), Ppi(), 5, FALSE, nullptr),
       EFI_NOT_FOUND},
      {"switch past the end", Ppi()->SwitchBSP(Services(), Ppi(), 2, TRUE), EFI_NOT_FOUND},
      {"who am I without output", Ppi()->WhoAmI(Services(), Ppi(), nullptr), EFI_INVALID_PARAMETER},
  };
  for (const Case &Row : Cases) {
    EXPECT_EQ(Row.Got, Row.Expected) << Row.Name;
  }
  EXPECT_EQ(Ppi2()->WhoAmI(Ppi2(), &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0u);
}

// Moving the role to the BSP itself is refused before the timer, the LINT entries or the
// interrupt flag are touched.
TEST_F(MpServicesTest, SwitchToTheBspItselfChangesNothing) {
  Boot(Cpus({0, 1}));
  uint32_t Timer = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  uint32_t Lint0 = ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET);
  uint32_t Lint1 = ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET);
  EXPECT_EQ(Ppi()->SwitchBSP(Services(), Ppi(), 0, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET), Timer);
  EXPECT_EQ(ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET), Lint0);
  EXPECT_EQ(ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET), Lint1);
  EXPECT_EQ(Data_->BspIndex, 0u);
}

// The BSP role moves to an AP and back: the caller goes on as the new BSP, the old one serves
// as an AP (or is left disabled), and the BSP flags of the two processors follow.
TEST_F(MpServicesTest, SwitchBspMovesTheRoleAndBack) {
  Boot(Cpus({0, 1, 2, 3}));
  auto BspFlag = [](size_t Index) {
    return (TheMachine().Processors[Index]->ReadMsr(MSR_IA32_APIC_BASE) & APIC_BASE_BSP) != 0;
  };
  ASSERT_EQ(Ppi()->SwitchBSP(Services(), Ppi(), 2, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Data_->BspIndex, 2u);
  UINTN Number = 0;
  EXPECT_EQ(Ppi()->WhoAmI(Services(), Ppi(), &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2u);
  EXPECT_TRUE(BspFlag(2));
  EXPECT_FALSE(BspFlag(0));
  Visits Seen;
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, TRUE, 0, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Seen.Numbers, (std::vector<UINTN>{0, 1, 3}));

  ASSERT_EQ(Ppi2()->SwitchBSP(Ppi2(), 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Data_->BspIndex, 0u);
  EXPECT_TRUE(BspFlag(0));
  EXPECT_FALSE(BspFlag(2));
  EXPECT_EQ(Data_->CpuData[2].State, ApStateDisabled);
  Seen.Numbers.clear();
  EXPECT_EQ(Ppi()->StartupAllAPs(Services(), Ppi(), RecordWhoAmI, TRUE, 0, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Seen.Numbers, (std::vector<UINTN>{1, 3}));
}

}  // namespace
