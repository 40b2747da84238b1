// Processor instructions: CPUID, model-specific registers and the breakpoint.
#pragma once

#include "Base.h"

UINT32 ReadCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 ReadCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx);
UINT64 ReadMsr64(UINT32 Index);
UINT64 WriteMsr64(UINT32 Index, UINT64 Value);
VOID CpuBreakpoint();
// Marks the entry into an endless loop; the host build's machine model observes it.
VOID CpuEnterDeadLoop();
