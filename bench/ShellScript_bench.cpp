// The shell as a program, against dash doing the same work, each a whole run with its start-up:
// a 10,000-line script of echo lines with a variable, all to NUL (dash: to /dev/null); the same
// length of script in which every other line sets the variable the next one echoes; and
// 10 MB through a pipe, `type big | echo`. The shell's pipe holds the left side's whole output in
// a memory file before the right side runs, and echo never reads it: dash does the same work
// when cat writes the file into a tmpfs file that the echo after it does not read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kScriptLines = 10000;
constexpr size_t kBigBytes = 10 * 1024 * 1024;

// The files both sides read, made once for the program.
struct Files {
  Files() {
    Directory = fs::temp_directory_path() / ("kest-shell-bench-" + std::to_string(getpid()));
    fs::create_directories(Directory);
    std::ofstream Script(Directory / "bench.nsh", std::ios::binary);
    std::ofstream Dash(Directory / "bench.sh", std::ios::binary);
    Script << "@echo -off\r\n";
    Dash << "v=2.2\n";
    for (int Line = 0; Line < kScriptLines; Line++) {
      Script << "echo line " << Line << " of the shell %uefishellversion%\r\n";
      Dash << "echo line " << Line << " of the shell $v\n";
    }
    std::ofstream SetScript(Directory / "set.nsh", std::ios::binary);
    std::ofstream SetDash(Directory / "set.sh", std::ios::binary);
    SetScript << "@echo -off\r\n";
    for (int Line = 0; Line < kScriptLines; Line += 2) {
      SetScript << "set -v count value" << Line << "\r\necho line " << Line << " %count%\r\n";
      SetDash << "count=value" << Line << "\necho line " << Line << " $count\n";
    }
    std::ofstream Big(Directory / "big.txt", std::ios::binary);
    std::string Row(79, 'x');
    Row += '\n';
    for (size_t Written = 0; Written < kBigBytes; Written += Row.size()) {
      Big << Row;
    }
  }
  ~Files() {
    std::error_code Ignored;
    fs::remove_all(Directory, Ignored);
  }
  fs::path Directory;
};

Files &Shared() {
  static Files Instance;
  return Instance;
}

void Run(benchmark::State &State, const std::string &Command) {
  for (auto _ : State) {
    if (std::system(Command.c_str()) != 0) {
      State.SkipWithError(("failed: " + Command).c_str());
      break;
    }
  }
}

std::string Kest(const std::string &ShellArguments) {
  return std::string(KEST_PROGRAM) + " shell --volume " + Shared().Directory.string() +
         " -- -nomap -noversion -nostartup -exit " + ShellArguments + " </dev/null >/dev/null 2>&1";
}

void BM_ShellScript(benchmark::State &State) { Run(State, Kest("FS0:\\\\bench.nsh \\> nul")); }
void BM_ShellScript_Reference(benchmark::State &State) {
  Run(State, "dash " + (Shared().Directory / "bench.sh").string() + " >/dev/null");
}

void BM_ShellSetScript(benchmark::State &State) { Run(State, Kest("FS0:\\\\set.nsh \\> nul")); }
void BM_ShellSetScript_Reference(benchmark::State &State) {
  Run(State, "dash " + (Shared().Directory / "set.sh").string() + " >/dev/null");
}

void BM_ShellPipe(benchmark::State &State) { Run(State, Kest("type FS0:\\\\big.txt \\| echo")); }
void BM_ShellPipe_Reference(benchmark::State &State) {
  std::string Held = "/dev/shm/kest-shell-bench-pipe-" + std::to_string(getpid());
  Run(State, "dash -c 'cat " + (Shared().Directory / "big.txt").string() + " >" + Held +
                 "; echo >/dev/null; rm " + Held + "'");
}

}  // namespace

BENCHMARK(BM_ShellScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellScript_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellSetScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellSetScript_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellPipe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellPipe_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
