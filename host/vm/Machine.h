// The one simulated machine of a host process, reached by the image code it runs.
#pragma once

#include "host/vm/DebugConsole.h"
#include "host/vm/PortBus.h"
#include "host/vm/Processor.h"

namespace kest::vm {

struct Machine {
  Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  PortBus Ports;
  DebugConsole Debug;
  Processor Cpu;
};

// The machine that image code in this process talks to.
Machine &TheMachine();
// Replaces it with a new machine in its power-on state.
void ResetMachine();

}  // namespace kest::vm
