// Segment, task and debug registers on the processor itself.
#include "pei/cpu/mp/MpInitCpu.h"

// Accesses registers of whichever processor executes the call, so an AP's values have to be
// fetched by code running on that AP. The selector readers return just the 16-bit selector, not
// the descriptor behind it. The debug register pair takes a register number and needs ring 0.
UINT16 MpReadCodeSelector() {
  UINT16 Selector;
  __asm__ volatile("mov %%cs, %0" : "=r"(Selector));
  return Selector;
}

UINT16 MpReadDataSelector() {
  UINT16 Selector;
  __asm__ volatile("mov %%ds, %0" : "=r"(Selector));
  return Selector;
}

UINT16 MpReadTaskRegister() {
  UINT16 Selector;
  __asm__ volatile("str %0" : "=r"(Selector));
  return Selector;
}

UINTN MpReadDebugRegister(UINT8 Index) {
  UINTN Value = 0;
  // The register number is part of the instruction encoding, so each one needs its own case.
  switch (Index) {
    case 0:
      __asm__ volatile("mov %%dr0, %0" : "=r"(Value));
      break;
    case 1:
      __asm__ volatile("mov %%dr1, %0" : "=r"(Value));
      break;
    case 2:
      __asm__ volatile("mov %%dr2, %0" : "=r"(Value));
      break;
    case 3:
      __asm__ volatile("mov %%dr3, %0" : "=r"(Value));
      break;
    case 6:
      __asm__ volatile("mov %%dr6, %0" : "=r"(Value));
      break;
    case 7:
      __asm__ volatile("mov %%dr7, %0" : "=r"(Value));
      break;
    // 4 and 5, aliases of 6 and 7 or an invalid opcode when CR4.DE is set, read as 0 like other
    // unhandled numbers.
    default:
      break;
  }
  return Value;
}

VOID MpWriteDebugRegister(UINT8 Index, UINTN Value) {
  switch (Index) {
    case 0:
      __asm__ volatile("mov %0, %%dr0" : : "r"(Value));
      break;
    case 1:
      __asm__ volatile("mov %0, %%dr1" : : "r"(Value));
      break;
    case 2:
      __asm__ volatile("mov %0, %%dr2" : : "r"(Value));
      break;
    case 3:
      __asm__ volatile("mov %0, %%dr3" : : "r"(Value));
      break;
    case 6:
      __asm__ volatile("mov %0, %%dr6" : : "r"(Value));
      break;
    case 7:
      __asm__ volatile("mov %0, %%dr7" : : "r"(Value));
      break;
    // Other numbers are dropped without notice.
    default:
      break;
  }
}
