// Checksums over memory blocks.
#pragma once

#include "Base.h"

// The byte that makes the 8-bit sum of the block zero.
UINT8 ComputeCheckSum8(const VOID *Buffer, UINTN Length);
// The sum of the block's Length / 4 32-bit words, modulo 2^32.
UINT32 ComputeSum32(const VOID *Buffer, UINTN Length);
