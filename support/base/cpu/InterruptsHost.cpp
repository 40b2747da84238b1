// The interrupt flag in the host build: the simulated processor's.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/Interrupts.h"

BOOLEAN GetInterruptState() { return KestVmInterruptsEnabled(); }

VOID EnableInterrupts() { KestVmSetInterrupts(TRUE); }

VOID DisableInterrupts() { KestVmSetInterrupts(FALSE); }
