// The shell's assertion ending: a breakpoint, then back to the assertion site.
#include "support/base/cpu/Processor.h"
#include "support/base/debug/Debug.h"

VOID InternalAssertEnding() { CpuBreakpoint(); }
