// The processor's interrupt flag.
#pragma once

#include "Base.h"

// TRUE when the interrupt flag (RFLAGS bit 9) is set.
BOOLEAN GetInterruptState();
VOID EnableInterrupts();
VOID DisableInterrupts();

// Clears the interrupt flag and returns whether it was set.
BOOLEAN DisableInterruptsAndSave();
// STI when State is TRUE, else CLI; returns State.
BOOLEAN RestoreInterruptState(BOOLEAN State);
