// A 10,000-pass range loop with a nested if, run by `kest shell` from a script on a volume,
// against the same loop in dash. Each side's start-up is measured with a one-pass loop and taken
// off, so the ratio is that of the loops themselves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Measure asks KestRun or DashRun for a command line, times it with Seconds for the long loop and
// for a single pass, and reports the difference as manual time. Volume writes the scripts on first
// use, while the command is being built and before the clock starts, so making them is never
// timed.
constexpr int kPasses = 10000;

fs::path Volume() {
  static const fs::path Path = [] {
    fs::path Root = fs::temp_directory_path() / ("kest-flow-bench-" + std::to_string(getpid()));
    fs::create_directories(Root);
    for (int Passes : {1, kPasses}) {
      // The stream is a temporary, so the file is flushed and closed at the end of the statement,
      // before a shell reads it. The if is true once in 10,000 passes and never in the one-pass
      // script.
      std::ofstream(Root / ("loop" + std::to_string(Passes) + ".nsh"), std::ios::binary)
          << "@echo -off\r\nfor %a run (1 " << Passes
          << ")\r\n  if %a == 5000 then\r\n    echo half\r\n  endif\r\nendfor\r\n";
      // Lines for the shell's prompt, fed to its standard input: change to the volume, run the
      // script, leave.
      std::ofstream(Root / ("keys" + std::to_string(Passes)), std::ios::binary)
          << "fs0:\nloop" << Passes << ".nsh\nexit\n";
      std::ofstream(Root / ("loop" + std::to_string(Passes) + ".sh"))
          << "a=1\nwhile [ $a -le " << Passes
          << " ]; do\n  if [ $a -eq 5000 ]; then\n    echo half\n  fi\n"
          << "  a=$((a + 1))\ndone\n";
    }
    return Root;
  }();
  return Path;
}

double Seconds(const std::string &Command) {
  auto Start = std::chrono::steady_clock::now();
  if (std::system(Command.c_str()) != 0) {
    // A negative time marks failure, since a measured one cannot be below zero.
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

std::string KestRun(int Passes) {
  return std::string(KEST_PROGRAM) + " shell --volume " + Volume().string() +
         " -- -nomap -noversion < " + (Volume() / ("keys" + std::to_string(Passes))).string() +
         " > /dev/null 2>&1";
}

std::string DashRun(int Passes) {
  return "dash " + (Volume() / ("loop" + std::to_string(Passes) + ".sh")).string() + " > /dev/null";
}

void Measure(benchmark::State &State, std::string (*Run)(int)) {
  for (auto _ : State) {
    double Loop = Seconds(Run(kPasses));
    double Start = Seconds(Run(1));
    if (Loop < 0 || Start < 0) {
      State.SkipWithError("the run failed");
      return;
    }
    // Runs of 0.50 s and 0.10 s give 0.40 s, the cost of the 9,999 extra passes; noise that makes
    // the short run slower gives 0, not a negative time.
    State.SetIterationTime(Loop > Start ? Loop - Start : 0);
  }
}

void BM_ScriptForRunLoop(benchmark::State &State) { Measure(State, KestRun); }
void BM_ScriptForRunLoop_Reference(benchmark::State &State) { Measure(State, DashRun); }

// Manual time is needed because the work happens in child processes. Three iterations start six of
// them.
BENCHMARK(BM_ScriptForRunLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptForRunLoop_Reference)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
