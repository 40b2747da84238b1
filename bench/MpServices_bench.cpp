// One StartupAllAPs call (a procedure that does nothing, on every AP at once) on the simulated
// machine with 4 and 16 processors, against the 10 ms that each wake-up waits between INIT and
// SIPI on real hardware. Every wake-up is INIT-SIPI-SIPI (the APs wait in HLT), so that wait is
// part of every call; the counter virtual_us is the machine time one call takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "pei/cpu/mp/MpServices.h"
#include "support/vm/AcpiTimer.h"
#include "tests/pei/cpu/mp/MpMachine.h"

namespace {

VOID EFIAPI Nothing(VOID *) {}

void BM_StartupAllAps(benchmark::State &State) {
  kest::test::MpMachineOptions Options;
  Options.ApicIds.clear();
  for (int64_t Index = 0; Index < State.range(0); Index++) {
    Options.ApicIds.push_back(uint32_t(Index));
  }
  Options.BootCpus = uint32_t(Options.ApicIds.size());
  kest::test::MpMachine Machine(Options);
  if (!Machine.Ready() || MpInitLibSetUp() != EFI_SUCCESS) {
    State.SkipWithError("no machine");
    return;
  }
  uint64_t Start = Machine.Ticks();
  for (auto _ : State) {
    EFI_STATUS Status = mMpServicesPpi.StartupAllAPs(Machine.PeiServices(), &mMpServicesPpi,
                                                     Nothing, FALSE, 0, nullptr);
    if (Status != EFI_SUCCESS) {
      State.SkipWithError("StartupAllAPs failed");
      return;
    }
  }
  State.counters["virtual_us"] =
      double(Machine.Ticks() - Start) * 1e6 / ACPI_TIMER_FREQUENCY / double(State.iterations());
}

void BM_StartupAllAps_Reference(benchmark::State &State) {
  for (auto _ : State) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

BENCHMARK(BM_StartupAllAps)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartupAllAps_Reference)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
