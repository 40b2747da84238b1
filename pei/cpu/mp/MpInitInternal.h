// What the MP initialisation files share beyond the library's interface.
#pragma once

#include "pei/cpu/mp/MpInit.h"

// How long the BSP waits for APs that were told to answer: the start-up count when the platform
// named the processor count, the take-up of a start signal, the end of a reset or of the
// synchronisation after counting. An AP that is not there by then is not waited for again.
inline constexpr UINT32 MP_AP_ANSWER_TIME_LIMIT_US = 1000000;

// Spins until FinishedCount reaches Limit or the answer time limit passes; FALSE on the latter.
BOOLEAN WaitForApsFinished(CPU_MP_DATA *CpuMpData, UINT32 Limit);

// The microcode patch region: from an earlier HOB, else from the platform's shadow PPI.
VOID FindMicrocodeRegion(CPU_MP_DATA *CpuMpData);
// Chooses and loads this processor's patch (run on the BSP, then on every AP).
VOID LoadMicrocodeOnProcessor(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber);
