// VMGEXIT in the host build: the installed hypervisor handler answers.
#include "host/vm/Hypervisor.h"

#include <cstdio>
#include <cstdlib>

#include "host/vm/MachineLink.h"

namespace kest::vm {
namespace {
std::function<void()> &VmgExitHandler() {
  static std::function<void()> Handler;
  return Handler;
}
}  // namespace

void OnVmgExit(std::function<void()> Handler) { VmgExitHandler() = std::move(Handler); }

}  // namespace kest::vm

extern "C" VOID KestVmVmgExit() {
  if (!kest::vm::VmgExitHandler()) {
    std::fprintf(stderr, "kest: VMGEXIT with no hypervisor on this machine\n");
    std::exit(125);
  }
  kest::vm::VmgExitHandler()();
}
