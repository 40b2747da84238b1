// The processor-mode changes of the resume, one file per build: the data segments of the
// module's GDT, and the jump to the operating system's waking vector in the mode it asks for.
#pragma once

#include "Base.h"

// DS, ES, FS, GS and SS.
VOID LoadDataSegments(UINT16 Selector);
// With interrupts off, in 64-bit mode through the module's 64-bit code selector, on StackTop.
VOID EnterWakingVector64(UINT64 Vector, UINT64 StackTop);
// With interrupts off, in 32-bit protected mode without paging: CS the module's flat 32-bit
// code selector, the other segments its flat data selector, ESP StackTop. Vector and StackTop
// lie below 4 GiB, as does this code.
VOID EnterWakingVector32(UINT32 Vector, UINT64 StackTop);
