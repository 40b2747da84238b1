// 64-bit shifts and division.
#pragma once

#include "Base.h"

// Logical shifts; Count must be below 64.
UINT64 LShiftU64(UINT64 Operand, UINTN Count);
UINT64 RShiftU64(UINT64 Operand, UINTN Count);
// The left shift without the check.
UINT64 LShiftU64Worker(UINT64 Operand, UINTN Count);
// The unsigned quotient; the remainder goes to Remainder when it is given.
UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
