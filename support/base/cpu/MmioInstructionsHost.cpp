// MMIO in the host build: loads and stores on the machine model's memory and devices.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/MmioInstructions.h"

UINT32 InternalMmioRead32(UINTN Address) { return KestVmMmioRead32(Address); }

VOID InternalMmioWrite32(UINTN Address, UINT32 Value) { KestVmMmioWrite32(Address, Value); }
