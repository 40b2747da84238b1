// The calls by which host-build image code hands the machine model the processor-mode changes
// of an S3 resume, in place of the instructions.
#pragma once

#include "Base.h"

extern "C" {
// DS, ES, FS, GS and SS loaded with Selector.
VOID KestVmLoadDataSegments(UINT16 Selector);
// The jump into the operating system's waking vector in a Bits-bit mode (32 or 64) with the
// given selectors, stack, paging and interrupt state and GDT. Does not return.
VOID KestVmEnterWakingVector(UINT32 Bits, UINT64 Vector, UINT16 CodeSelector, UINT16 DataSelector,
                             UINT64 StackTop, BOOLEAN Paging, BOOLEAN InterruptsEnabled,
                             UINT16 GdtLimit, UINT64 GdtBase);
}
