// The one simulated machine of a host process and the calls image code makes into it.
#include "host/vm/Machine.h"

#include <memory>

#include "host/vm/MachineLink.h"

namespace kest::vm {

namespace {
std::unique_ptr<Machine> &Current() {
  static std::unique_ptr<Machine> Instance = std::make_unique<Machine>();
  return Instance;
}
}  // namespace

Machine::Machine() { Ports.Attach(DebugConsole::kPort, 1, &Debug); }

Machine &TheMachine() { return *Current(); }

void ResetMachine() {
  Current().reset();
  Current() = std::make_unique<Machine>();
}

}  // namespace kest::vm

using kest::vm::TheMachine;

extern "C" {

UINT32 KestVmIoIn(UINT16 Port, UINT8 Width) { return TheMachine().Ports.In(Port, Width); }

VOID KestVmIoOut(UINT16 Port, UINT8 Width, UINT32 Value) { TheMachine().Ports.Out(Port, Width, Value); }

VOID KestVmIoInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer) {
  TheMachine().Ports.InString(Port, Width, Count, Buffer);
}

VOID KestVmIoOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer) {
  TheMachine().Ports.OutString(Port, Width, Count, Buffer);
}

VOID KestVmCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  auto Value = TheMachine().Cpu.Cpuid(Leaf, SubLeaf);
  for (int Index = 0; Index < 4; Index++) {
    Registers[Index] = Value[Index];
  }
}

UINT64 KestVmReadMsr(UINT32 Index) { return TheMachine().Cpu.ReadMsr(Index); }

VOID KestVmWriteMsr(UINT32 Index, UINT64 Value) { TheMachine().Cpu.WriteMsr(Index, Value); }

VOID KestVmBreakpoint() { TheMachine().Cpu.Breakpoint(); }

VOID KestVmDeadLoop() { TheMachine().Cpu.DeadLoop(); }
}
