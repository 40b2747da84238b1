// eficompress's encoder and the platform's decoder on a 16 MiB mixed file, as ratios to gzip -6
// compressing the same file and to lhasa decoding the same -lh5- stream (in an LHA archive).
// The size_ratio counter is our compressed size over gzip -6's.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/devices/Decompress.h"
#include "shell/UefiShellDebug1CommandsLib/Compress.h"
#include "tests/shell/ShellHarness.h"
#include "tests/shell/UefiShellDebug1CommandsLib/CompressionData.h"

// Times compression and decompression in this process, and the reference tools as child processes
// over files on disk. The first benchmark to call TheFiles builds the shared input, its compressed
// form and the two host files; the others reuse them. Spawn starts a tool and waits for it, so a
// reference's time also holds process start and file reading.
extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 16u << 20;

// The file, its compressed form and their host copies, made once.
struct Files {
  Files() : Data(kest::shell::test::Mixed(kFileSize, 42)) {
    // The first call has no output buffer and serves only to learn the size, which it leaves in
    // Size; the second fills a buffer of exactly that size.
    UINT32 Size = 0;
    (void)CompressBuffer(Data.data(), (UINT32)Data.size(), nullptr, &Size);
    Compressed.resize(Size);
    (void)CompressBuffer(Data.data(), (UINT32)Data.size(), Compressed.data(), &Size);
    // The process id keeps two runs at the same time out of each other's folder.
    Folder = fs::temp_directory_path() / ("kest-compress-bench-" + std::to_string(getpid()));
    fs::create_directories(Folder);
    kest::shell::test::WriteHostFile(Folder / "data.bin", std::string(Data.begin(), Data.end()));
    std::vector<uint8_t> Archive = kest::shell::test::LhaArchive(Compressed, Data);
    kest::shell::test::WriteHostFile(Folder / "data.lzh",
                                     std::string(Archive.begin(), Archive.end()));
  }
  ~Files() { fs::remove_all(Folder); }

  // Declared first, so it is constructed before the constructor body compresses anything and is
  // destroyed after the other members.
  kest::shell::test::ShellHarness Harness{0};
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Compressed;
  fs::path Folder;
};

Files &TheFiles() {
  static Files Made;
  return Made;
}

// Runs the command with its standard output to /dev/null, or to Output when given.
bool Spawn(std::vector<std::string> Arguments, const fs::path &Output = "/dev/null") {
  // These pointers lead into Arguments, which is taken by value and so outlives the child's start;
  // the list must end in a null pointer.
  std::vector<char *> Argv;
  for (auto &Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t Child = 0;
  int Status = 0;
  // The wait happens only if the start succeeded, and a child ended by a signal counts as a
  // failure, like a nonzero exit status.
  bool Done = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ) == 0 &&
              waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  posix_spawn_file_actions_destroy(&Actions);
  return Done;
}

void BM_EfiCompress(benchmark::State &State) {
  Files &F = TheFiles();
  std::vector<uint8_t> Out(F.Compressed.size());
  for (auto _ : State) {
    // Size carries the capacity in and the compressed size out, so it is set again each round.
    UINT32 Size = (UINT32)Out.size();
    if (CompressBuffer(F.Data.data(), (UINT32)F.Data.size(), Out.data(), &Size) != EFI_SUCCESS) {
      State.SkipWithError("compression failed");
      break;
    }
  }
  // Done after the timed loop; if gzip fails, the size_ratio counter is left out.
  fs::path Gzipped = F.Folder / "data.gz";
  if (Spawn({"gzip", "-6", "-c", (F.Folder / "data.bin").string()}, Gzipped)) {
    State.counters["size_ratio"] = double(F.Compressed.size()) / double(fs::file_size(Gzipped));
  }
  State.counters["input_per_output"] = double(F.Data.size()) / double(F.Compressed.size());
}

void BM_EfiCompress_Reference(benchmark::State &State) {
  Files &F = TheFiles();
  for (auto _ : State) {
    if (!Spawn({"gzip", "-6", "-c", (F.Folder / "data.bin").string()})) {
      State.SkipWithError("gzip -6 failed");
      break;
    }
  }
}

void BM_EfiDecompress(benchmark::State &State) {
  Files &F = TheFiles();
  std::vector<uint8_t> Out(F.Data.size());
  uint32_t Packed = 0;
  // The stream opens with an 8-byte header, the compressed size and then the original size, 4
  // bytes each; the decoder gets the data after it.
  std::memcpy(&Packed, F.Compressed.data(), 4);
  for (auto _ : State) {
    if (kest::devices::DecodeUefiCompressed(F.Compressed.data() + 8, Packed, Out.data(),
                                            Out.size()) != EFI_SUCCESS) {
      State.SkipWithError("decompression failed");
      break;
    }
  }
}

void BM_EfiDecompress_Reference(benchmark::State &State) {
  Files &F = TheFiles();
  for (auto _ : State) {
    if (!Spawn({"lha", "pq", (F.Folder / "data.lzh").string()})) {
      State.SkipWithError("lhasa failed");
      break;
    }
  }
}

// Wall time is needed because the work of a spawned tool is not in this process's CPU time.
BENCHMARK(BM_EfiCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EfiCompress_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EfiDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EfiDecompress_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
