// The stack switch in the host build: the simulated processor runs the entry on the new stack.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/SwitchStack.h"

VOID SwitchStackWorker(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                       VOID *NewStack) {
  KestVmSwitchStack(EntryPoint, Context1, Context2, NewStack);
}
