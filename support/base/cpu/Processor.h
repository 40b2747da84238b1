// Processor instructions: CPUID, model-specific and extended control registers, halt, pause
// and the breakpoint.
#pragma once

#include "Base.h"

UINT32 ReadCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 ReadCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx);
UINT64 ReadMsr64(UINT32 Index);
UINT64 WriteMsr64(UINT32 Index, UINT64 Value);
// XGETBV: the extended control register Index, EDX:EAX joined.
UINT64 ReadXcr(UINT32 Index);
VOID HaltCpu();
// The spin-wait hint, executed once per pass of every polling loop.
VOID CpuPause();
VOID CpuBreakpoint();
// Marks the entry into an endless loop; the host build's machine model observes it.
VOID CpuEnterDeadLoop();
