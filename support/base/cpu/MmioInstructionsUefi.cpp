// MMIO on the real processor: one volatile access, never split, merged or reordered by the
// compiler.
#include "support/base/cpu/MmioInstructions.h"

UINT32 InternalMmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }

VOID InternalMmioWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }
