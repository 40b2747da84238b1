// Byte order and bit positions.
#include "support/base/memory/Bits.h"

UINT32 ByteSwap32(UINT32 Value) { return __builtin_bswap32(Value); }

INTN HighestSetBit32(UINT32 Value) {
  // __builtin_clz is undefined for 0, so zero is answered first.
  if (Value == 0) {
    return -1;
  }
  return 31 - (INTN)__builtin_clz(Value);
}

INTN HighestSetBit64(UINT64 Value) {
  UINT32 UpperHalf = (UINT32)(Value >> 32);
  if (UpperHalf != 0) {
    // Bit 35 is bit 3 of the upper half, giving 32 + 3.
    return 32 + HighestSetBit32(UpperHalf);
  }
  return HighestSetBit32((UINT32)Value);
}

UINT64 GetPowerOfTwo64(UINT64 Value) {
  // Zero would otherwise shift by -1, which is undefined.
  if (Value == 0) {
    return 0;
  }
  return 1ULL << HighestSetBit64(Value);
}
