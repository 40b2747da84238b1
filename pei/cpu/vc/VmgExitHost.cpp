// VMGEXIT in the host build: the machine model's hypervisor answers through the GHCB.
#include "host/vm/MachineLink.h"
#include "pei/cpu/vc/VmgExit.h"

VOID ExecuteVmgExit() { KestVmVmgExit(); }
