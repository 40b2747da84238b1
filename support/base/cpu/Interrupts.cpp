// Saving and restoring the interrupt flag.
#include "support/base/cpu/Interrupts.h"

// Saves and restores the interrupt flag; the state is read before the disable, which would
// otherwise erase it.
BOOLEAN DisableInterruptsAndSave() {
  BOOLEAN State = GetInterruptState();
  DisableInterrupts();
  return State;
}

BOOLEAN RestoreInterruptState(BOOLEAN State) {
  if (State) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
  return State;
}
