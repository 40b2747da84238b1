// Byte order and bit positions.
#pragma once

#include "Base.h"

// The four bytes in reverse order: host to network order and back.
UINT32 ByteSwap32(UINT32 Value);
// The index of the highest set bit, or -1 for 0.
INTN HighestSetBit32(UINT32 Value);
INTN HighestSetBit64(UINT64 Value);
// The largest power of two not above Value; 0 for 0.
UINT64 GetPowerOfTwo64(UINT64 Value);
