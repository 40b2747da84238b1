// The shell's assertion ending: a breakpoint, then back to the assertion site.
#include "support/base/debug/Debug.h"
#include "support/base/cpu/Processor.h"

VOID InternalAssertEnding() { CpuBreakpoint(); }
