// VMGEXIT on the real processor (REP VMMCALL).
#include "pei/cpu/vc/VmgExit.h"

VOID ExecuteVmgExit() { __asm__ volatile(".byte 0xF3, 0x0F, 0x01, 0xD9" : : : "memory"); }
