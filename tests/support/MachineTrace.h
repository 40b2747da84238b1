// Reading back what the firmware did to the simulated machine: port traces without the debug
// console's traffic, readable when a comparison fails.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "host/vm/Machine.h"

namespace kest::vm {

inline void PrintTo(const PortAccess &Access, std::ostream *Stream) {
  static constexpr const char *Kinds[] = {"In", "Out", "InString", "OutString"};
  *Stream << Kinds[int(Access.Kind)] << "(0x" << std::hex << Access.Port << ", " << std::dec
          << int(Access.Width);
  if (Access.Kind == PortAccessKind::In || Access.Kind == PortAccessKind::Out) {
    *Stream << ", 0x" << std::hex << Access.Value << std::dec;
  } else {
    *Stream << ", count " << Access.Count;
  }
  *Stream << ")";
}

inline void PrintTo(const CpuEvent &Event, std::ostream *Stream) {
  static constexpr const char *Kinds[] = {"Wbinvd", "Halt", "Cli", "Sti",        "WriteCr",
                                          "Lgdt",   "Lidt", "Ltr", "SwitchStack"};
  *Stream << Kinds[int(Event.Kind)] << "(" << int(Event.Index) << ", 0x" << std::hex << Event.Value
          << std::dec << ")";
}

}  // namespace kest::vm

namespace kest::test {

using kest::vm::PortAccess;
using kest::vm::PortAccessKind;

inline PortAccess In(uint16_t Port, uint8_t Width, uint32_t Value) {
  return {PortAccessKind::In, Port, Width, 1, Value};
}
inline PortAccess Out(uint16_t Port, uint8_t Width, uint32_t Value) {
  return {PortAccessKind::Out, Port, Width, 1, Value};
}
inline PortAccess InString(uint16_t Port, uint8_t Width, uint64_t Count) {
  return {PortAccessKind::InString, Port, Width, Count, 0};
}
inline PortAccess OutString(uint16_t Port, uint8_t Width, uint64_t Count) {
  return {PortAccessKind::OutString, Port, Width, Count, 0};
}

// The port trace without the debug console (0x402), whose log lines every routine may write.
inline std::vector<PortAccess> DevicePortTrace() {
  std::vector<PortAccess> Trace;
  for (const PortAccess &Access : kest::vm::TheMachine().Ports.Trace()) {
    if (Access.Port != kest::vm::DebugConsole::kPort) {
      Trace.push_back(Access);
    }
  }
  return Trace;
}

// A processor that reports SEV: a hypervisor, the memory-encryption leaf with its SEV bit, and
// Status in the SEV status register (bit 0 SEV, bit 1 SEV-ES).
inline void DescribeSev(kest::vm::MachineDescription &Description, uint64_t Status) {
  Description.Cpuid[{1, 0}] = {0, 0, 0x80000000u, 0};
  Description.Cpuid[{0x80000000u, 0}] = {0x8000001Fu, 0, 0, 0};
  Description.Cpuid[{0x8000001Fu, 0}] = {0x2, 0, 0, 0};
  Description.Msrs[0xC0010131u] = Status;
}

}  // namespace kest::test
