// cp from FS0: to FS1: of a 256 MiB file, of a tree of 10,000 files (100 directories of 100
// files) and of one directory of 1,000 and 10,000 files (every create in one directory), as
// ratios to coreutils `cp` and `cp -r` of the same data between the same two host directories.
// The copy is removed before each round, outside the time measured.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/core/FileObjects.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kLargeFile = 256u << 20;
constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 100;

enum class Data { LargeFile, Tree, Flat };

// The level-2 test fixture with a second volume, used outside a test.
class CpVolumes : public kest::shell::test::Level2Test {
 public:
  explicit CpVolumes(Data Kind, int FlatFiles = 0) : Second(AddVolume()), Kind_(Kind) {
    if (Kind == Data::LargeFile) {
      std::string Block(1u << 20, '\0');
      for (size_t Index = 0; Index < Block.size(); Index++) {
        Block[Index] = static_cast<char>(Index * 2654435761u >> 13);
      }
      std::ofstream File(Harness.HostPath("large.bin"), std::ios::binary);
      for (size_t Done = 0; Done < kLargeFile; Done += Block.size()) {
        File.write(Block.data(), static_cast<std::streamsize>(Block.size()));
      }
    } else if (Kind == Data::Flat) {
      fs::create_directories(Harness.HostPath("tree"));
      for (int File = 0; File < FlatFiles; File++) {
        kest::shell::test::WriteHostFile(
            Harness.HostPath("tree/file" + std::to_string(File) + ".txt"),
            std::string(static_cast<size_t>(File % 100) * 20, 'x'));
      }
    } else {
      for (int Dir = 0; Dir < kDirectories; Dir++) {
        std::string Name = "tree/dir" + std::to_string(Dir);
        fs::create_directories(Harness.HostPath(Name));
        for (int File = 0; File < kFilesPerDirectory; File++) {
          kest::shell::test::WriteHostFile(
              Harness.HostPath(Name + "/file" + std::to_string(File) + ".txt"),
              std::string(static_cast<size_t>(File) * 20, 'x'));
        }
      }
    }
    Parameters.StdOut = &FileInterfaceNulFile;
  }
  void TestBody() override {}

  SHELL_STATUS Copy() {
    return Kind_ == Data::LargeFile ? Run(u"cp -q fs0:\\large.bin fs1:\\large.bin")
                                    : Run(u"cp -r -q fs0:\\tree fs1:\\");
  }
  std::vector<std::string> ReferenceArguments() const {
    if (Kind_ == Data::LargeFile) {
      return {"cp", Harness.HostPath("large.bin").string(), (Second / "large.bin").string()};
    }
    return {"cp", "-r", Harness.HostPath("tree").string(), Second.string() + "/"};
  }
  void RemoveCopy() { fs::remove_all(Second / (Kind_ == Data::LargeFile ? "large.bin" : "tree")); }

  const fs::path Second;

 private:
  Data Kind_;
};

void BM_Cp(benchmark::State &State, Data Kind) {
  CpVolumes Volumes(Kind, Kind == Data::Flat ? static_cast<int>(State.range(0)) : 0);
  for (auto _ : State) {
    State.PauseTiming();
    Volumes.RemoveCopy();
    State.ResumeTiming();
    if (Volumes.Copy() != SHELL_SUCCESS) {
      State.SkipWithError("cp failed");
      break;
    }
  }
}

void BM_Cp_Reference(benchmark::State &State, Data Kind) {
  CpVolumes Volumes(Kind, Kind == Data::Flat ? static_cast<int>(State.range(0)) : 0);
  std::vector<std::string> Arguments = Volumes.ReferenceArguments();
  std::vector<char *> Argv;
  for (auto &Argument : Arguments) {
    Argv.push_back(Argument.data());
  }
  Argv.push_back(nullptr);
  for (auto _ : State) {
    State.PauseTiming();
    Volumes.RemoveCopy();
    State.ResumeTiming();
    pid_t Child = 0;
    int Status = 0;
    if (posix_spawnp(&Child, "cp", nullptr, nullptr, Argv.data(), environ) != 0 ||
        waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
      State.SkipWithError("coreutils cp failed");
      break;
    }
  }
}

void BM_CpLargeFile(benchmark::State &State) { BM_Cp(State, Data::LargeFile); }
void BM_CpLargeFile_Reference(benchmark::State &State) { BM_Cp_Reference(State, Data::LargeFile); }
void BM_CpTree(benchmark::State &State) { BM_Cp(State, Data::Tree); }
void BM_CpTree_Reference(benchmark::State &State) { BM_Cp_Reference(State, Data::Tree); }
void BM_CpFlatDirectory(benchmark::State &State) { BM_Cp(State, Data::Flat); }
void BM_CpFlatDirectory_Reference(benchmark::State &State) { BM_Cp_Reference(State, Data::Flat); }
// The first rounds of a large copy also pay for the kernel making fresh pages for the cache;
// a warm-up leaves that out of both.
BENCHMARK(BM_CpLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_CpLargeFile_Reference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_CpTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpTree_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpFlatDirectory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpFlatDirectory_Reference)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
