// The interrupt flag on the real processor.
#include "support/base/cpu/Interrupts.h"

namespace {
// Reads the interrupt flag from a pushed copy of RFLAGS and changes it with STI and CLI; the
// clobbers stop the compiler moving memory accesses across the switch.
constexpr UINTN RFLAGS_INTERRUPT_ENABLE = 0x200;
}  // namespace

BOOLEAN GetInterruptState() {
  UINTN Flags;
  __asm__ volatile("pushfq; popq %0" : "=r"(Flags) : : "memory");
  return (Flags & RFLAGS_INTERRUPT_ENABLE) != 0 ? TRUE : FALSE;
}

VOID EnableInterrupts() { __asm__ volatile("sti" : : : "memory"); }

VOID DisableInterrupts() { __asm__ volatile("cli" : : : "memory"); }
