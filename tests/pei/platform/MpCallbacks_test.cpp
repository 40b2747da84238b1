// VmPlatformInit's MP callbacks on the machine `kest pei --machine` boots: once the processor
// start-up module publishes the MP services, every processor writes back its caches, and with
// etc/msr_feature_control every processor gets the feature-control value.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/pei/PeiStage.h"
#include "host/vm/Machine.h"

namespace {

constexpr uint32_t kFeatureControlMsr = 0x3A;

struct ProcessorState {
  uint32_t ApicId;
  // A WBINVD after the last CR0 write: the MTRR set-up's own WBINVD comes before the caches
  // are turned back on.
  bool CachesWrittenBackLast;
  uint64_t FeatureControl;
};

// Boots the platform volume in a child process (the run ends the process at the DXE loader)
// and brings back what every processor did.
std::vector<ProcessorState> Boot(uint32_t Cpus, const std::vector<uint8_t> *FeatureControl) {
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    return {};
  }
  pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    kest::pei::PeiOptions Options;
    Options.Volume = KEST_PLATFORM_VOLUME;
    Options.Core = KEST_PEI_CORE;
    Options.Out = std::fopen("/dev/null", "w");
    Options.UseMachine = true;
    Options.Machine.Chipset = kest::vm::ChipsetKind::Q35;
    Options.Machine.Cpus = Cpus;
    if (FeatureControl != nullptr) {
      Options.Machine.Files.push_back({"etc/msr_feature_control", *FeatureControl});
    }
    Options.AtDxeLoader = [Out = Pipe[1]] {
      auto &Machine = kest::vm::TheMachine();
      for (auto &Processor : Machine.Processors) {
        bool Last = false;
        for (const kest::vm::CpuEvent &Event : Processor->Events()) {
          if (Event.Kind == kest::vm::CpuEventKind::Wbinvd) {
            Last = true;
          } else if (Event.Kind == kest::vm::CpuEventKind::WriteCr && Event.Index == 0) {
            Last = false;
          }
        }
        ProcessorState State = {0, Last, Processor->ReadMsr(kFeatureControlMsr)};
        State.ApicId = uint32_t(&Processor - &Machine.Processors[0]);
        (void)!write(Out, &State, sizeof(State));
      }
    };
    int Code = kest::pei::RunPei(Options);
    _exit(Code == 0 ? 0 : 10 + Code);
  }
  close(Pipe[1]);
  std::vector<ProcessorState> States;
  ProcessorState State;
  while (read(Pipe[0], &State, sizeof(State)) == sizeof(State)) {
    States.push_back(State);
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  return States;
}

TEST(VmPlatformMpCallbacks, EveryProcessorFlushesItsCaches) {
  for (uint32_t Cpus : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(Cpus) + " processors");
    std::vector<ProcessorState> States = Boot(Cpus, nullptr);
    ASSERT_EQ(States.size(), Cpus);
    for (const ProcessorState &State : States) {
      EXPECT_TRUE(State.CachesWrittenBackLast) << State.ApicId;
      // Without the fw_cfg file nobody writes the register.
      EXPECT_EQ(State.FeatureControl, 0u) << State.ApicId;
    }
  }
}

TEST(VmPlatformMpCallbacks, EveryProcessorGetsTheFeatureControlValue) {
  const std::vector<uint8_t> Value = {0x05, 0, 0, 0, 0, 0, 0, 0};  // lock, VMX outside SMX
  std::vector<ProcessorState> States = Boot(4, &Value);
  ASSERT_EQ(States.size(), 4u);
  for (const ProcessorState &State : States) {
    EXPECT_EQ(State.FeatureControl, 0x5u) << State.ApicId;
  }
}

}  // namespace
