// type of a 10,000-line file to the console, the terminal console writing to a
// pseudo-terminal, against cat of the same file into a pseudo-terminal. Both sides' output is
// drained by the same reader thread; the goal is a ratio of 5 at most.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/console/Consoles.h"
#include "shell/UefiShellLevel3CommandsLib/UefiShellLevel3CommandsLib.h"
#include "shell/core/FileObjects.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace {

using kest::shell::test::ShellHarness;

// Both benchmarks build the same TypeSetup, which writes the big file, puts a terminal console on
// a drained pseudo-terminal and registers the shell commands. The first then runs the type command
// in this process on each pass, while the reference forks cat with its output on the same kind of
// terminal. Setup happens before the timed loop, so the figures cover the command alone, or fork,
// exec and wait for cat.
constexpr int kLines = 10000;

// A pseudo-terminal whose output side is read and thrown away as fast as it comes.
class DrainedTerminal {
 public:
  // The reader starts with the terminal because a pseudo-terminal holds only a limited amount of
  // unread output; without a reader, a long write to the slave would block.
  DrainedTerminal() {
    struct winsize Size = {25, 80, 0, 0};
    if (openpty(&Master_, &Slave_, nullptr, nullptr, &Size) != 0) {
      std::abort();
    }
    Reader_ = std::thread([this] {
      char Buffer[65536];
      while (read(Master_, Buffer, sizeof(Buffer)) > 0) {
      }
    });
  }
  ~DrainedTerminal() {
    // The slave goes first: once its last descriptor is closed, read on the master stops returning
    // data, the thread's loop ends and join can return. The master stays open until then because
    // the thread still reads from it.
    close(Slave_);
    Reader_.join();
    close(Master_);
  }
  int Slave() const { return Slave_; }

 private:
  int Master_ = -1;
  int Slave_ = -1;
  std::thread Reader_;
};

struct TypeSetup {
  TypeSetup() {
    std::string Text;
    for (int Line = 0; Line < kLines; Line++) {
      Text += "line " + std::to_string(Line) +
              " of the file that type shows on the console, 60 chars\n";
    }
    kest::shell::test::WriteHostFile(Harness.HostPath("big.txt"), Text);
    Path = Harness.HostPath("big.txt").string();
    (VOID) kest::console::InstallConsole(Harness.Host(), Console.Output(), Console.Input(),
                                         &ConsoleHandle);
    Parameters.StdIn = &FileInterfaceNulFile;
    Parameters.StdOut = &FileInterfaceStdOut;
    Parameters.StdErr = &FileInterfaceStdErr;
    EFI_HANDLE Image = Harness.Image();
    (VOID) Harness.Host().Handles.InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, &Parameters);
    ShellLibConstructor();
    (VOID) ShellLevel3CommandsLibConstructor(Harness.Image(), gST);
  }

  SHELL_STATUS Type() {
    // The constructor installed Parameters by address, so values set here show through the
    // protocol on the image handle.
    Parameters.Argv = Argv;
    Parameters.Argc = 2;
    SHELL_STATUS Status = CmdType(nullptr, gST);
    Harness.EndCommandLine();
    return Status;
  }

  // Declaration order matters: Console is built from Harness and Terminal, so both must come
  // before it, and they outlive it on destruction.
  ShellHarness Harness;
  DrainedTerminal Terminal;
  kest::console::TerminalConsole Console{Harness.Host(), open("/dev/null", O_RDONLY),
                                         Terminal.Slave()};
  EFI_HANDLE ConsoleHandle = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  CHAR16 Command[5] = u"type";
  CHAR16 File[8] = u"big.txt";
  // These pointers lead into this object's own arrays, so a copied TypeSetup would still point at
  // the first one.
  CHAR16 *Argv[2] = {Command, File};
  std::string Path;
};

void BM_TypeToConsole(benchmark::State &State) {
  TypeSetup Setup;
  for (auto _ : State) {
    if (Setup.Type() != SHELL_SUCCESS) {
      State.SkipWithError("type failed");
      break;
    }
  }
}

void BM_TypeToConsole_Reference(benchmark::State &State) {
  TypeSetup Setup;
  for (auto _ : State) {
    pid_t Child = fork();
    if (Child == 0) {
      dup2(Setup.Terminal.Slave(), STDOUT_FILENO);
      execlp("cat", "cat", Setup.Path.c_str(), static_cast<char *>(nullptr));
      // Reached only if exec fails; _exit leaves without running the exit handlers or flushing the
      // stdio buffers inherited from the parent.
      _exit(127);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
  }
}

}  // namespace

BENCHMARK(BM_TypeToConsole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeToConsole_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
