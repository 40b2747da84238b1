// kest shell started and ended (`-exit`, nothing run) over a variable file of 1,000 to 65,535
// boot options (Boot0000 onwards, each a small load option), against the same start over an
// empty variable file. Each benchmark also reports its time per variable above the empty start
// (per_variable): flat as the count grows when start-up is linear in the variables.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Guid/GlobalVariable.h"
#include "Uefi/RuntimeServices.h"
#include "host/runtime/VariableFile.h"

namespace {

namespace fs = std::filesystem;

// The program's scratch directory, removed when it ends.
struct ScratchDirectory {
  ScratchDirectory()
      : Path(fs::temp_directory_path() / ("kest-startup-bench-" + std::to_string(getpid()))) {
    fs::create_directories(Path);
  }
  ~ScratchDirectory() {
    std::error_code Ignored;
    fs::remove_all(Path, Ignored);
  }
  fs::path Path;
};

fs::path Scratch() {
  static const ScratchDirectory Directory;
  return Directory.Path;
}

// A variable file of Count boot options: active, a description and a file path "\x.efi".
fs::path VariableFileOf(size_t Count) {
  fs::path File = Scratch() / ("vars-" + std::to_string(Count));
  if (fs::exists(File)) {
    return File;
  }
  std::vector<UINT8> Option = {1, 0, 0, 0, 20, 0, 'b', 0, 0, 0};
  const UINT8 Path[] = {4, 4,   16, 0,   '\\', 0, 'x', 0,    '.',  0, 'e',
                        0, 'f', 0,  'i', 0,    0, 0,   0x7F, 0xFF, 4, 0};
  Option[4] = (UINT8)(sizeof(Path));
  Option.insert(Option.end(), Path, Path + sizeof(Path));
  std::vector<kest::runtime::Variable> Variables;
  for (size_t Number = 0; Number < Count; Number++) {
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Boot%04zX", Number);
    Variables.push_back(
        {std::u16string(Name, Name + 8), gEfiGlobalVariableGuid,
         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
         Option});
  }
  std::vector<UINT8> Bytes = kest::runtime::EncodeVariables(Variables);
  std::ofstream(File, std::ios::binary).write((const char *)Bytes.data(), Bytes.size());
  return File;
}

// One start with a copy of the file, so that no run sees what an earlier one saved.
bool StartOnce(size_t Count) {
  fs::path Copy = Scratch() / "run-vars";
  fs::copy_file(VariableFileOf(Count), Copy, fs::copy_options::overwrite_existing);
  std::string Command = std::string(KEST_PROGRAM) + " shell --variables " + Copy.string() +
                        " -- -nomap -noversion -nostartup -exit </dev/null >/dev/null 2>&1";
  return std::system(Command.c_str()) == 0;
}

double EmptyStartSeconds() {
  static const double Seconds = [] {
    auto Begin = std::chrono::steady_clock::now();
    constexpr int kRuns = 5;
    for (int Run = 0; Run < kRuns; Run++) {
      (void)StartOnce(0);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count() / kRuns;
  }();
  return Seconds;
}

void Start(benchmark::State &State, size_t Count) {
  (void)VariableFileOf(Count);
  double Empty = EmptyStartSeconds();
  double Total = 0;
  for (auto _ : State) {
    auto Begin = std::chrono::steady_clock::now();
    if (!StartOnce(Count)) {
      State.SkipWithError("kest shell failed");
      break;
    }
    Total += std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
  }
  if (Count != 0 && State.iterations() != 0) {
    State.counters["per_variable_us"] =
        (Total / (double)State.iterations() - Empty) * 1e6 / (double)Count;
  }
}

void BM_ShellStartup(benchmark::State &State) { Start(State, (size_t)State.range(0)); }
void BM_ShellStartup_Reference(benchmark::State &State) { Start(State, 0); }

void VariableCounts(benchmark::internal::Benchmark *Benchmark) {
  for (int Variables : {1000, 4000, 16000, 65535}) {
    Benchmark->Arg(Variables);
  }
  Benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_ShellStartup)->Apply(VariableCounts);
BENCHMARK(BM_ShellStartup_Reference)->Apply(VariableCounts);
BENCHMARK_MAIN();
