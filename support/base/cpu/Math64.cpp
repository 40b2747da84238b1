// 64-bit shifts and division. After a failed check (the shell's assertion returns) each gives
// the arithmetic answer rather than what the instruction would: every bit shifted out is 0,
// and a division by zero gives 0 instead of a fault.
#include "support/base/cpu/Math64.h"

#include "support/base/debug/Debug.h"

namespace {
constexpr UINTN BITS_IN_UINT64 = 64;
}  // namespace

UINT64 LShiftU64Worker(UINT64 Operand, UINTN Count) {
  return Count < BITS_IN_UINT64 ? Operand << Count : 0;
}

UINT64 LShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT(Count < 64);
  return LShiftU64Worker(Operand, Count);
}

UINT64 RShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT(Count < 64);
  return Count < BITS_IN_UINT64 ? Operand >> Count : 0;
}

UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  ASSERT(Divisor != 0);
  if (Divisor == 0) {
    return 0;
  }
  if (Remainder != nullptr) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}
