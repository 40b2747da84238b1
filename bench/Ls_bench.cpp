// ls -r over a tree of 10,000 entries (100 directories of 99 files), and over chains of 50, 100
// and 200 directories one inside the other (a file in each), with its output to NUL, as a ratio
// to coreutils `ls -lR` of the same tree with its output to /dev/null.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/core/FileObjects.h"
#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 99;

// The test fixture of the level-2 commands, used outside a test.
class LsTree : public kest::shell::test::Level2Test {
 public:
  // Depth 0: the wide tree; else a chain of that many directories.
  explicit LsTree(int Depth = 0) {
    std::string Chain = "tree";
    for (int Level = 0; Level < Depth; Level++) {
      Chain += "/d" + std::to_string(Level);
      fs::create_directories(Harness.HostPath(Chain));
      kest::shell::test::WriteHostFile(Harness.HostPath(Chain + "/file.txt"), "x");
    }
    for (int Dir = 0; Depth == 0 && Dir < kDirectories; Dir++) {
      std::string Name = "tree/dir" + std::to_string(Dir);
      fs::create_directories(Harness.HostPath(Name));
      for (int File = 0; File < kFilesPerDirectory; File++) {
        kest::shell::test::WriteHostFile(
            Harness.HostPath(Name + "/file" + std::to_string(File) + ".txt"),
            std::string(static_cast<size_t>(File), 'x'));
      }
    }
    Parameters.StdOut = &FileInterfaceNulFile;
  }
  void TestBody() override {}
  SHELL_STATUS List() { return Run(u"ls -r fs0:\\tree"); }
  std::string Root() const { return Harness.HostPath("tree").string(); }
};

void BM_LsRecursive(benchmark::State &State) {
  LsTree Tree(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    if (Tree.List() != SHELL_SUCCESS) {
      State.SkipWithError("ls failed");
      break;
    }
  }
}
// Argument 0 is the wide tree; the others are chains of that depth.
BENCHMARK(BM_LsRecursive)->Arg(0)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_LsRecursive_Reference(benchmark::State &State) {
  LsTree Tree(static_cast<int>(State.range(0)));
  std::string Root = Tree.Root();
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : State) {
    char Ls[] = "ls";
    char Flags[] = "-lR";
    char *Argv[] = {Ls, Flags, Root.data(), nullptr};
    pid_t Child = 0;
    int Status = 0;
    if (posix_spawnp(&Child, "ls", &Actions, nullptr, Argv, environ) != 0 ||
        waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
      State.SkipWithError("ls -lR failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&Actions);
}
BENCHMARK(BM_LsRecursive_Reference)
    ->Arg(0)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
