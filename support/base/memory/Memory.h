// Memory blocks: zero, set, copy, compare and the zero test. Each routine is a checking front
// (assertions, trivial cases) over a body of repeated string instructions.
#pragma once

#include "Base.h"

VOID *ZeroMem(VOID *Buffer, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
// Length is in bytes; Length / 2 values are stored.
VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value);
// Overlapping blocks are copied correctly in both directions.
VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
// The first differing byte of DestinationBuffer minus that of SourceBuffer, both unsigned.
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
BOOLEAN IsZeroBuffer(const VOID *Buffer, UINTN Length);
