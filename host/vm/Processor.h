// The simulated processor: CPUID leaves, model-specific registers, its local APIC, control and
// descriptor-table registers, the interrupt flag, the events of cache, halt and stack-switch
// instructions, breakpoints and dead loops.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "host/vm/LocalApic.h"

namespace kest::vm {

enum class CpuEventKind { Wbinvd, Halt, Cli, Sti, WriteCr, Lgdt, Lidt, Ltr, SwitchStack };

// One instruction with an effect a test may check the order of. Value: the register written
// (WriteCr: Index names the register), the table base (Lgdt, Lidt), the selector (Ltr) or the
// new stack pointer (SwitchStack).
struct CpuEvent {
  CpuEventKind Kind;
  uint8_t Index = 0;
  uint64_t Value = 0;

  bool operator==(const CpuEvent &) const = default;
};

struct TableRegister {
  uint16_t Limit;
  uint64_t Base;

  bool operator==(const TableRegister &) const = default;
};

class Processor {
 public:
  using Registers = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX
  using CpuidTable = std::map<std::pair<uint32_t, uint32_t>, Registers>;
  using MsrTable = std::map<uint32_t, uint64_t>;
  using StackEntry = void(__attribute__((ms_abi)) *)(void *Context1, void *Context2);

  // CR0 after reset: caches disabled (CD, NW) and the x87 extension type bit.
  static constexpr uint64_t kResetCr0 = 0x60000010;

  // A leaf that was never set reads as zeros, like a leaf above the processor's maximum.
  void SetCpuid(uint32_t Leaf, uint32_t SubLeaf, Registers Value) {
    Cpuid_[{Leaf, SubLeaf}] = Value;
  }
  Registers Cpuid(uint32_t Leaf, uint32_t SubLeaf) const;

  // The APIC base MSR and the x2APIC MSRs are the local APIC's. SetMsr takes a value as it is
  // (0x802 sets the APIC ID); WriteMsr is the instruction.
  void SetMsr(uint32_t Index, uint64_t Value);
  uint64_t ReadMsr(uint32_t Index);
  void WriteMsr(uint32_t Index, uint64_t Value);
  unsigned MsrReads() const { return MsrReads_; }
  // The MSR reads so far, in order.
  const std::vector<uint32_t> &MsrReadLog() const { return MsrReadLog_; }

  // Control registers 0, 2, 3, 4, 8; a write of CR3 also flushes the TLB.
  uint64_t ReadCr(uint8_t Index) const;
  void WriteCr(uint8_t Index, uint64_t Value);
  void SetCr(uint8_t Index, uint64_t Value) { Cr_[Index % 9] = Value; }
  unsigned TlbFlushes() const { return TlbFlushes_; }

  uint64_t ReadXcr(uint32_t Index) const;

  TableRegister Gdtr() const { return Gdtr_; }
  TableRegister Idtr() const { return Idtr_; }
  uint16_t TaskRegister() const { return Tr_; }
  void LoadGdtr(TableRegister Value);
  void LoadIdtr(TableRegister Value);
  void LoadTaskRegister(uint16_t Selector);

  bool InterruptsEnabled() const { return InterruptsEnabled_; }
  void SetInterrupts(bool Enabled);

  void Wbinvd();
  void Halt();
  void Pause() { Pauses_++; }
  unsigned Pauses() const { return Pauses_; }
  unsigned Halts() const { return Halts_; }

  // Runs Entry (Context1, Context2) on the stack NewStack - 32 and returns when Entry does.
  void SwitchStack(StackEntry Entry, void *Context1, void *Context2, void *NewStack);

  // What INIT resets: control and descriptor-table registers, the interrupt flag, the local
  // APIC's registers (not its ID or base). MSRs and CPUID stay.
  void Init();

  LocalApic Apic;

  const std::vector<CpuEvent> &Events() const { return Events_; }
  void ClearEvents() { Events_.clear(); }

  // INT3 returns after its hook. The dead-loop hook should not return (a test jumps out of it);
  // when it does, or none is set, the run ends, since nothing could take the image back.
  void OnBreakpoint(std::function<void()> Hook) { BreakpointHook_ = std::move(Hook); }
  void OnDeadLoop(std::function<void()> Hook) { DeadLoopHook_ = std::move(Hook); }
  void Breakpoint();
  void DeadLoop();
  unsigned Breakpoints() const { return Breakpoints_; }

 private:
  CpuidTable Cpuid_;
  MsrTable Msrs_;
  unsigned MsrReads_ = 0;
  std::vector<uint32_t> MsrReadLog_;
  std::array<uint64_t, 9> Cr_ = {kResetCr0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint64_t Xcr0_ = 1;
  TableRegister Gdtr_ = {0xFFFF, 0};
  TableRegister Idtr_ = {0xFFFF, 0};
  uint16_t Tr_ = 0;
  bool InterruptsEnabled_ = false;
  unsigned TlbFlushes_ = 0;
  unsigned Pauses_ = 0;
  unsigned Halts_ = 0;
  std::vector<CpuEvent> Events_;
  unsigned Breakpoints_ = 0;
  std::function<void()> BreakpointHook_;
  std::function<void()> DeadLoopHook_;
};

}  // namespace kest::vm
