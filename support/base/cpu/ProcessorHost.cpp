// Processor instructions in the host build: answered by the machine model.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/Processor.h"

// Forwards processor instructions to the machine model, so callers use the same functions in both
// builds. CPUID results arrive as an array in the order EAX, EBX, ECX, EDX, and a null pointer
// skips its register. WriteMsr64 returns the value passed in, not one read back.
UINT32 ReadCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx) {
  UINT32 Registers[4];
  KestVmCpuid(Index, SubIndex, Registers);
  if (Eax != nullptr) *Eax = Registers[0];
  if (Ebx != nullptr) *Ebx = Registers[1];
  if (Ecx != nullptr) *Ecx = Registers[2];
  if (Edx != nullptr) *Edx = Registers[3];
  return Index;
}

UINT64 ReadMsr64(UINT32 Index) { return KestVmReadMsr(Index); }

UINT64 WriteMsr64(UINT32 Index, UINT64 Value) {
  KestVmWriteMsr(Index, Value);
  return Value;
}

UINT64 ReadXcr(UINT32 Index) { return KestVmReadXcr(Index); }

VOID HaltCpu() { KestVmHalt(); }

VOID CpuPause() { KestVmPause(); }

VOID CpuBreakpoint() { KestVmBreakpoint(); }

VOID CpuEnterDeadLoop() { KestVmDeadLoop(); }
