// The simulated processor: CPUID leaves, model-specific registers, breakpoints and dead loops.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace kest::vm {

class Processor {
 public:
  using Registers = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX

  // A leaf that was never set reads as zeros, like a leaf above the processor's maximum.
  void SetCpuid(uint32_t Leaf, uint32_t SubLeaf, Registers Value) { Cpuid_[{Leaf, SubLeaf}] = Value; }
  Registers Cpuid(uint32_t Leaf, uint32_t SubLeaf) const;

  void SetMsr(uint32_t Index, uint64_t Value) { Msrs_[Index] = Value; }
  uint64_t ReadMsr(uint32_t Index);
  void WriteMsr(uint32_t Index, uint64_t Value) { Msrs_[Index] = Value; }
  unsigned MsrReads() const { return MsrReads_; }

  // INT3 returns after its hook. The dead-loop hook should not return (a test jumps out of it);
  // when it does, or none is set, the run ends, since nothing could take the image back.
  void OnBreakpoint(std::function<void()> Hook) { BreakpointHook_ = std::move(Hook); }
  void OnDeadLoop(std::function<void()> Hook) { DeadLoopHook_ = std::move(Hook); }
  void Breakpoint();
  void DeadLoop();
  unsigned Breakpoints() const { return Breakpoints_; }

 private:
  std::map<std::pair<uint32_t, uint32_t>, Registers> Cpuid_;
  std::map<uint32_t, uint64_t> Msrs_;
  unsigned MsrReads_ = 0;
  unsigned Breakpoints_ = 0;
  std::function<void()> BreakpointHook_;
  std::function<void()> DeadLoopHook_;
};

}  // namespace kest::vm
