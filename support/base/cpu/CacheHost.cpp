// The cache flush in the host build: an event of the simulated processor.
#include "host/vm/MachineLink.h"
#include "support/base/cpu/Cache.h"

VOID WriteBackInvalidateCaches() { KestVmWbinvd(); }
