// Control registers on the real processor. Each access is a compiler barrier: memory seen
// through the old and the new setting must not be mixed.
#include "support/base/cpu/ControlRegisters.h"

UINTN ReadCr0() {
  UINTN Value;
  __asm__ volatile("mov %%cr0, %0" : "=r"(Value) : : "memory");
  return Value;
}

UINTN WriteCr0(UINTN Value) {
  __asm__ volatile("mov %0, %%cr0" : : "r"(Value) : "memory");
  return Value;
}

UINTN ReadCr3() {
  UINTN Value;
  __asm__ volatile("mov %%cr3, %0" : "=r"(Value) : : "memory");
  return Value;
}

UINTN WriteCr3(UINTN Value) {
  __asm__ volatile("mov %0, %%cr3" : : "r"(Value) : "memory");
  return Value;
}

UINTN ReadCr4() {
  UINTN Value;
  __asm__ volatile("mov %%cr4, %0" : "=r"(Value) : : "memory");
  return Value;
}

UINTN WriteCr4(UINTN Value) {
  __asm__ volatile("mov %0, %%cr4" : : "r"(Value) : "memory");
  return Value;
}
