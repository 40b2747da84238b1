// The simulated processor.
#include "host/vm/Processor.h"

#include <cstdio>
#include <cstdlib>

namespace kest::vm {

namespace {
constexpr uint8_t kCr3 = 3;
// The stack the callee finds: NewStack less the 32-byte register home area of the x64 calling
// convention.
constexpr uint64_t kHomeArea = 32;
}  // namespace

Processor::Registers Processor::Cpuid(uint32_t Leaf, uint32_t SubLeaf) const {
  auto Found = Cpuid_.find({Leaf, SubLeaf});
  return Found == Cpuid_.end() ? Registers{} : Found->second;
}

namespace {
bool IsApicMsr(uint32_t Index) {
  return Index == LocalApic::kBaseMsr ||
         (Index >= LocalApic::kFirstX2ApicMsr && Index <= LocalApic::kLastX2ApicMsr);
}
constexpr uint32_t kX2ApicIdMsr = 0x802;
}  // namespace

void Processor::SetMsr(uint32_t Index, uint64_t Value) {
  if (Index == LocalApic::kBaseMsr) {
    Apic.SetBaseMsr(Value);
  } else if (Index == kX2ApicIdMsr) {
    Apic.SetId(uint32_t(Value));
  } else if (IsApicMsr(Index)) {
    Apic.WriteRegister((Index - LocalApic::kFirstX2ApicMsr) << 4, uint32_t(Value));
  } else {
    Msrs_[Index] = Value;
  }
}

void Processor::WriteMsr(uint32_t Index, uint64_t Value) {
  if (IsApicMsr(Index)) {
    Apic.WriteMsr(Index, Value);
  } else {
    Msrs_[Index] = Value;
  }
}

uint64_t Processor::ReadMsr(uint32_t Index) {
  MsrReads_++;
  MsrReadLog_.push_back(Index);
  if (IsApicMsr(Index)) {
    return Apic.ReadMsr(Index);
  }
  auto Found = Msrs_.find(Index);
  return Found == Msrs_.end() ? 0 : Found->second;
}

uint64_t Processor::ReadCr(uint8_t Index) const { return Cr_[Index % Cr_.size()]; }

void Processor::WriteCr(uint8_t Index, uint64_t Value) {
  Cr_[Index % Cr_.size()] = Value;
  Events_.push_back({CpuEventKind::WriteCr, Index, Value});
  if (Index == kCr3) {
    TlbFlushes_++;
  }
}

uint64_t Processor::ReadXcr(uint32_t Index) const { return Index == 0 ? Xcr0_ : 0; }

void Processor::LoadGdtr(TableRegister Value) {
  Gdtr_ = Value;
  Events_.push_back({CpuEventKind::Lgdt, 0, Value.Base});
}

void Processor::LoadIdtr(TableRegister Value) {
  Idtr_ = Value;
  Events_.push_back({CpuEventKind::Lidt, 0, Value.Base});
}

void Processor::LoadTaskRegister(uint16_t Selector) {
  Tr_ = Selector;
  Events_.push_back({CpuEventKind::Ltr, 0, Selector});
}

void Processor::SetInterrupts(bool Enabled) {
  InterruptsEnabled_ = Enabled;
  Events_.push_back({Enabled ? CpuEventKind::Sti : CpuEventKind::Cli});
}

void Processor::Wbinvd() { Events_.push_back({CpuEventKind::Wbinvd}); }

void Processor::Halt() {
  // Nothing interrupts a simulated halt: the processor resumes at once, as after a wake-up.
  Halts_++;
  Events_.push_back({CpuEventKind::Halt});
}

void Processor::SwitchStack(StackEntry Entry, void *Context1, void *Context2, void *NewStack) {
  uint64_t Top = reinterpret_cast<uint64_t>(NewStack) - kHomeArea;
  Events_.push_back({CpuEventKind::SwitchStack, 0, Top});
  // The old stack pointer waits in RBX, which the callee preserves; the callee may change only
  // what the x64 convention lets it.
  __asm__ volatile(
      "mov %%rsp, %%rbx\n\t"
      "mov %[Top], %%rsp\n\t"
      "call *%%rax\n\t"
      "mov %%rbx, %%rsp"
      : "+a"(Entry), "+c"(Context1), "+d"(Context2)
      : [Top] "r"(Top)
      : "rbx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory",
        "cc");
}

void Processor::Init() {
  Cr_ = {kResetCr0, 0, 0, 0, 0, 0, 0, 0, 0};
  Gdtr_ = {0xFFFF, 0};
  Idtr_ = {0xFFFF, 0};
  Tr_ = 0;
  InterruptsEnabled_ = false;
  Apic.Init();
}

void Processor::Breakpoint() {
  Breakpoints_++;
  if (BreakpointHook_) {
    BreakpointHook_();
  }
}

void Processor::DeadLoop() {
  if (DeadLoopHook_) {
    DeadLoopHook_();
  }
  // Nobody is there to take the machine back: end the run rather than burn a core.
  std::fprintf(stderr, "kest: the image stopped in an endless loop after a failed assertion\n");
  std::exit(EXIT_FAILURE);
}

}  // namespace kest::vm
