// Processor instructions on the real processor.
#include "support/base/cpu/Processor.h"

// Executes the processor instructions directly, splitting and joining 64-bit values over EDX:EAX.
// CPUID overwrites all four registers, so all are captured in locals before the wanted ones are
// copied out.
UINT32 ReadCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ volatile("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(SubIndex));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
  return Index;
}

UINT64 ReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // High is widened before the shift, since shifting a 32-bit value by 32 is undefined; High 1 and
  // Low 2 give 0x100000002.
  return ((UINT64)High << 32) | Low;
}

UINT64 WriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ volatile("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
  return Value;
}

UINT64 ReadXcr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("xgetbv" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

VOID HaltCpu() { __asm__ volatile("hlt" : : : "memory"); }

// A compiler barrier too: polling loops re-read what other processors write.
VOID CpuPause() { __asm__ volatile("pause" : : : "memory"); }

VOID CpuBreakpoint() { __asm__ volatile("int3"); }

// Does nothing here, so control returns and the caller must do the looping itself.
VOID CpuEnterDeadLoop() {}
