// The calls that host-build image code makes into the machine model in place of instructions.
#pragma once

#include "Base.h"

extern "C" {
UINT32 KestVmIoIn(UINT16 Port, UINT8 Width);
VOID KestVmIoOut(UINT16 Port, UINT8 Width, UINT32 Value);
// One string instruction (REP INS / REP OUTS) of Count units of Width bytes.
VOID KestVmIoInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer);
VOID KestVmIoOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer);
// One load or store of a memory-mapped register or of physical memory.
UINT32 KestVmMmioRead32(UINTN Address);
VOID KestVmMmioWrite32(UINTN Address, UINT32 Value);
VOID KestVmCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]);
UINT64 KestVmReadMsr(UINT32 Index);
VOID KestVmWriteMsr(UINT32 Index, UINT64 Value);
UINT64 KestVmReadXcr(UINT32 Index);
UINTN KestVmReadCr(UINT8 Index);
VOID KestVmWriteCr(UINT8 Index, UINTN Value);
VOID KestVmReadGdtr(UINT16 *Limit, UINTN *Base);
VOID KestVmReadIdtr(UINT16 *Limit, UINTN *Base);
VOID KestVmWriteGdtr(UINT16 Limit, UINTN Base);
VOID KestVmWriteIdtr(UINT16 Limit, UINTN Base);
VOID KestVmWriteTaskRegister(UINT16 Selector);
// The interrupt flag: read, CLI (FALSE) and STI (TRUE).
BOOLEAN KestVmInterruptsEnabled();
VOID KestVmSetInterrupts(BOOLEAN Enabled);
// WBINVD, HLT and PAUSE; a PAUSE lets the machine's virtual time move on.
VOID KestVmWbinvd();
VOID KestVmHalt();
VOID KestVmPause();
// Calls EntryPoint (Context1, Context2) on the stack NewStack - 32; returns if it returns.
VOID KestVmSwitchStack(VOID(EFIAPI *EntryPoint)(VOID *, VOID *), VOID *Context1, VOID *Context2,
                       VOID *NewStack);
// The start-up code an AP runs after a SIPI (natively built): the wake-up buffer (the SIPI's
// vector << 12) and the BIST in EAX. It runs on a thread of that processor's own.
typedef VOID(EFIAPI *KEST_VM_AP_STARTUP)(UINTN WakeupBuffer, UINT32 Bist);
VOID KestVmSetApStartup(KEST_VM_AP_STARTUP Startup);
// The calling processor's place in the machine, and the BSP role exchange: the code running on
// processors First and Second goes on each on the other.
UINT32 KestVmProcessorNumber();
VOID KestVmExchangeProcessors(UINT32 First, UINT32 Second);
// INT3, and entry into an endless loop: the two ends of a failed assertion.
VOID KestVmBreakpoint();
VOID KestVmDeadLoop();
// VMGEXIT: the hypervisor reads and answers the GHCB.
VOID KestVmVmgExit();
}
