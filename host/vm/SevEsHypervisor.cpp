// kest's hypervisor for SEV-ES guests: the GHCB MSR protocol.
#include "host/vm/SevEsHypervisor.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/vm/Hypervisor.h"
#include "host/vm/Machine.h"

namespace kest::vm {
namespace {

constexpr uint32_t kGhcbMsr = 0xC0010130;
constexpr uint64_t kInfoMask = 0xFFF;
constexpr uint64_t kCpuidRequest = 0x004;
constexpr uint64_t kCpuidResponse = 0x005;

void Answer() {
  std::lock_guard<std::mutex> Guard(TheMachine().Lock);
  Processor &Cpu = CurrentProcessor();
  uint64_t Request = Cpu.ReadMsr(kGhcbMsr);
  if ((Request & kInfoMask) == kCpuidRequest) {
    // The leaf in the high half, the register (EAX, EBX, ECX, EDX) in bits 30-31.
    Processor::Registers Value = Cpu.Cpuid(uint32_t(Request >> 32), 0);
    Cpu.WriteMsr(kGhcbMsr, uint64_t(Value[(Request >> 30) & 3]) << 32 | kCpuidResponse);
    return;
  }
  std::fprintf(stderr,
               "kest: VMGEXIT with GHCB MSR 0x%llx, which this hypervisor does not answer\n",
               (unsigned long long)Request);
  std::fflush(nullptr);
  std::_Exit(125);
}

}  // namespace

void AnswerGhcbMsrProtocol() { OnVmgExit(Answer); }

}  // namespace kest::vm
