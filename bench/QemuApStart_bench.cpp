// Starting the APs under QEMU: a whole boot of the host build's flash image to the DXE loader
// with -smp N against the same boot with -smp 1, so the ratio is what N processors add (their
// INIT-SIPI-SIPI, the trampoline, counting, the MTRR and microcode round and the stand-in's
// StartupAllAPs). Without QEMU or the flash image the runs report an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void Boot(benchmark::State &State, int Cpus) {
  std::string Command = std::string("python3 ") + KEST_QEMU_RUN + " --machine q35 --cpus " +
                        std::to_string(Cpus) + " > /dev/null";
  for (auto _ : State) {
    if (std::system(Command.c_str()) != 0) {
      State.SkipWithError(("failed: " + Command).c_str());
      break;
    }
  }
}

void BM_QemuApStart(benchmark::State &State) { Boot(State, int(State.range(0))); }
void BM_QemuApStart_Reference(benchmark::State &State) { Boot(State, 1); }

BENCHMARK(BM_QemuApStart)->Arg(1)->Arg(4)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QemuApStart_Reference)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
