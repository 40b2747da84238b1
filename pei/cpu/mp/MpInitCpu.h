// The few processor registers MP initialisation saves and fills in that the base library does
// not reach: segment selectors, the task register and the debug registers. One file per build.
#pragma once

#include "Base.h"

UINT16 MpReadCodeSelector();
UINT16 MpReadDataSelector();
UINT16 MpReadTaskRegister();
// Index: 0-3, 6 or 7.
UINTN MpReadDebugRegister(UINT8 Index);
VOID MpWriteDebugRegister(UINT8 Index, UINTN Value);
