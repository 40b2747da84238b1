// kest's hypervisor for SEV-ES guests: the GHCB MSR protocol's CPUID and the AP reset hold.
#include "host/vm/SevEsHypervisor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/vm/Hypervisor.h"
#include "host/vm/Machine.h"
#include "host/vm/MachineLink.h"

namespace kest::vm {
namespace {

constexpr uint32_t kGhcbMsr = 0xC0010130;
constexpr uint64_t kInfoMask = 0xFFF;
constexpr uint64_t kCpuidRequest = 0x004;
constexpr uint64_t kCpuidResponse = 0x005;
// A GHCB page's exit code, and that of the AP reset hold.
constexpr size_t kGhcbSwExitCode = 0x390;
constexpr uint64_t kSvmExitApResetHold = 0x80000004;

// TRUE when the request was answered, FALSE when an AP asks for the reset hold; any other
// request ends the run.
bool AnswerLocked() {
  std::lock_guard<std::mutex> Guard(TheMachine().Lock);
  Processor &Cpu = CurrentProcessor();
  uint64_t Request = Cpu.ReadMsr(kGhcbMsr);
  if ((Request & kInfoMask) == kCpuidRequest) {
    // The leaf in the high half, the register (EAX, EBX, ECX, EDX) in bits 30-31.
    Processor::Registers Value = Cpu.Cpuid(uint32_t(Request >> 32), 0);
    Cpu.WriteMsr(kGhcbMsr, uint64_t(Value[(Request >> 30) & 3]) << 32 | kCpuidResponse);
    return true;
  }
  if ((Request & kInfoMask) == 0 && Request != 0 && ApThreads::OnApThread()) {
    uint64_t ExitCode;
    std::memcpy(&ExitCode, (const uint8_t *)uintptr_t(Request) + kGhcbSwExitCode, 8);
    if (ExitCode == kSvmExitApResetHold) {
      return false;
    }
  }
  std::fprintf(stderr,
               "kest: VMGEXIT with GHCB MSR 0x%llx, which this hypervisor does not answer\n",
               (unsigned long long)Request);
  std::fflush(nullptr);
  std::_Exit(125);
}

void Answer() {
  if (AnswerLocked()) {
    return;
  }
  // The AP reset hold: the AP waits as in HLT. The INIT-SIPI-SIPI that releases it starts it
  // again at the wake-up buffer, which is where the guest goes once released.
  for (;;) {
    KestVmHalt();
  }
}

}  // namespace

void AnswerGhcbMsrProtocol() { OnVmgExit(Answer); }

}  // namespace kest::vm
