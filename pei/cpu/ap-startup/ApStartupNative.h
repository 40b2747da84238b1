// The host build's AP start-up: what the simulated machine runs on an AP's thread after SIPI in
// place of the code in the wake-up buffer, and its pieces that tests reach.
#pragma once

#include "Base.h"
#include "pei/cpu/ap-startup/ApStartup.h"

// Buffer: the wake-up buffer (the SIPI vector << 12); Bist: EAX as the reset left it. Reads
// the exchange record there and enters EntryFunction on the AP's stack; never returns.
extern "C" VOID EFIAPI ApStartupNative(UINTN Buffer, UINT32 Bist);

// This processor's initial APIC ID as the start-up code asks for it: CPUID leaf 0xB when it
// reports a topology, else leaf 1; under SEV-ES through the GHCB MSR protocol.
UINT32 ApInitialApicId(const AP_EXCHANGE_INFO *Info);

// The entry of the processor table whose initial APIC ID is InitialApicId, among the first
// CpuCount of the MP data record; FALSE when there is none.
BOOLEAN FindOwnCpuInfoEntry(const AP_EXCHANGE_INFO *Info, UINT32 InitialApicId, UINTN *Index,
                            UINT64 *TopOfStack);
