// The shell's assertion ending: a breakpoint, then back to the assertion site.
#include "support/base/Debug.h"
#include "support/base/Processor.h"

VOID InternalAssertEnding() { CpuBreakpoint(); }
