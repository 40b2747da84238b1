// The calls that host-build image code makes into the machine model in place of instructions.
#pragma once

#include "Base.h"

extern "C" {
UINT32 KestVmIoIn(UINT16 Port, UINT8 Width);
VOID KestVmIoOut(UINT16 Port, UINT8 Width, UINT32 Value);
// One string instruction (REP INS / REP OUTS) of Count units of Width bytes.
VOID KestVmIoInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer);
VOID KestVmIoOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer);
VOID KestVmCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]);
UINT64 KestVmReadMsr(UINT32 Index);
VOID KestVmWriteMsr(UINT32 Index, UINT64 Value);
// INT3, and entry into an endless loop: the two ends of a failed assertion.
VOID KestVmBreakpoint();
VOID KestVmDeadLoop();
}
