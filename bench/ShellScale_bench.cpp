// The shell's costs as its input grows, as whole runs of `kest shell` against dash doing the same
// work: a for loop over the files of a directory of 1,000 and 10,000 files (`for %a in *.dat`
// against `for f in *.dat`), with each side's start-up (a run on nothing) taken off; and 0.1 to
// 20 MB of comment lines piped into the prompt, whole runs (dash reads 0.1 MB faster than it
// starts). The times across the sizes show how the work grows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path Volume() {
  static const fs::path Path = [] {
    fs::path Root = fs::temp_directory_path() / ("kest-scale-bench-" + std::to_string(getpid()));
    fs::create_directories(Root);
    std::ofstream(Root / "empty.keys", std::ios::binary) << "";
    std::ofstream(Root / "empty.sh") << "";
    return Root;
  }();
  return Path;
}

// The directory of Count files, with the script and keys of kest's loop and dash's loop over it.
std::string Files(int Count) {
  std::string Name = "files" + std::to_string(Count);
  fs::path Directory = Volume() / Name;
  if (!fs::exists(Directory)) {
    fs::create_directories(Directory);
    for (int Index = 0; Index < Count; Index++) {
      std::ofstream(Directory / ("file" + std::to_string(Index) + ".dat"));
    }
    std::ofstream(Volume() / (Name + ".nsh"), std::ios::binary)
        << "@echo -off\r\nfor %a in " << Name << "\\*.dat\r\nendfor\r\n";
    std::ofstream(Volume() / (Name + ".keys"), std::ios::binary) << "fs0:\n"
                                                                 << Name << ".nsh\nexit\n";
    std::ofstream(Volume() / (Name + ".sh"))
        << "cd " << Directory.string() << "\nfor f in *.dat; do :; done\n";
  }
  return Name;
}

// Bytes of comment lines of 80 characters, which the prompt reads and runs as nothing.
std::string Comments(size_t Bytes) {
  std::string Name = "comments" + std::to_string(Bytes);
  fs::path Path = Volume() / Name;
  if (!fs::exists(Path)) {
    std::ofstream File(Path, std::ios::binary);
    std::string Line = "# " + std::string(77, 'x') + "\n";
    for (size_t Written = 0; Written < Bytes; Written += Line.size()) {
      File << Line;
    }
  }
  return Name;
}

double Seconds(const std::string &Command) {
  auto Start = std::chrono::steady_clock::now();
  if (std::system(Command.c_str()) != 0) {
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

std::string Kest(const std::string &Keys) {
  return std::string(KEST_PROGRAM) + " shell --volume " + Volume().string() +
         " -- -nomap -noversion -nostartup < " + (Volume() / Keys).string() + " > /dev/null 2>&1";
}

std::string Dash(const std::string &Input) {
  return "dash < " + (Volume() / Input).string() + " > /dev/null";
}

// The time of Work less that of Start (when there is one), each a whole run.
void Measure(benchmark::State &State, const std::string &Work, const std::string &Start) {
  for (auto _ : State) {
    double Whole = Seconds(Work);
    double Empty = Start.empty() ? 0 : Seconds(Start);
    if (Whole < 0 || Empty < 0) {
      State.SkipWithError("the run failed");
      return;
    }
    State.SetIterationTime(Whole > Empty ? Whole - Empty : 0);
  }
}

void BM_ForOverFiles(benchmark::State &State) {
  std::string Name = Files(static_cast<int>(State.range(0)));
  Measure(State, Kest(Name + ".keys"), Kest("empty.keys"));
}
void BM_ForOverFiles_Reference(benchmark::State &State) {
  std::string Name = Files(static_cast<int>(State.range(0)));
  Measure(State, Dash(Name + ".sh"), Dash("empty.sh"));
}

// Megabytes in tenths, so that 0.1 MB is an argument too.
void BM_PipedInput(benchmark::State &State) {
  std::string Name = Comments(static_cast<size_t>(State.range(0)) * 1024 * 1024 / 10);
  Measure(State, Kest(Name), "");
}
void BM_PipedInput_Reference(benchmark::State &State) {
  std::string Name = Comments(static_cast<size_t>(State.range(0)) * 1024 * 1024 / 10);
  Measure(State, Dash(Name), "");
}

}  // namespace

BENCHMARK(BM_ForOverFiles)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForOverFiles_Reference)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipedInput)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipedInput_Reference)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
