// kest: the host platform program. `kest [options] IMAGE` runs one image; `kest NAME ...` runs a
// subcommand of the table below (one file each).
#include <cstdio>
#include <cstring>
#include <exception>

#include "host/kest/Command.h"
#include "host/kest/Subcommands.h"
#include "host/vm/Machine.h"

namespace kest::program {
namespace {

constexpr Subcommand kSubcommands[] = {
    {"pei", kPeiSynopsis, RunPeiCommand},
    {"shell", kShellSynopsis, RunShellCommand},
    {"setup", kSetupSynopsis, RunSetupCommand},
};

}  // namespace

std::string SubcommandSynopses() {
  std::string Text;
  for (const Subcommand &Command : kSubcommands) {
    Text += std::string("       ") + Command.Synopsis + "\n";
  }
  return Text;
}

}  // namespace kest::program

int main(int argc, char **argv) {
  using namespace kest::program;
  try {
    kest::vm::MachineDescription Machine;
    Machine.TraceAccesses = false;
    kest::vm::ResetMachine(Machine);
    if (argc >= 2) {
      for (const Subcommand &Command : kSubcommands) {
        if (std::strcmp(argv[1], Command.Name) == 0) {
          return Command.Run(argc - 2, argv + 2);
        }
      }
    }
    return RunImageCommand(argc - 1, argv + 1);
  } catch (const std::exception &Error) {
    std::fflush(stdout);
    std::fprintf(stderr, "kest: %s\n", Error.what());
    return kPlatformFailure;
  }
}
