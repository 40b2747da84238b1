// Port instructions in the host build: transfers on the machine model's port bus.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/PortInstructions.h"

UINT32 InternalPortIn(UINT16 Port, UINT8 Width) { return KestVmIoIn(Port, Width); }

VOID InternalPortOut(UINT16 Port, UINT8 Width, UINT32 Value) { KestVmIoOut(Port, Width, Value); }

VOID InternalPortInString(UINT16 Port, UINT8 Width, UINTN Count, VOID *Buffer) {
  KestVmIoInString(Port, Width, Count, Buffer);
}

VOID InternalPortOutString(UINT16 Port, UINT8 Width, UINTN Count, const VOID *Buffer) {
  KestVmIoOutString(Port, Width, Count, Buffer);
}
