// Control registers in the host build: the simulated processor's.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/ControlRegisters.h"

UINTN ReadCr0() { return KestVmReadCr(0); }

UINTN WriteCr0(UINTN Value) {
  KestVmWriteCr(0, Value);
  return Value;
}

UINTN ReadCr3() { return KestVmReadCr(3); }

UINTN WriteCr3(UINTN Value) {
  KestVmWriteCr(3, Value);
  return Value;
}

UINTN ReadCr4() { return KestVmReadCr(4); }

UINTN WriteCr4(UINTN Value) {
  KestVmWriteCr(4, Value);
  return Value;
}
