// Zeroing and filling memory blocks.
// In the shell a failed assertion returns; a null block, or one that wraps around the address
// space, is then left untouched.
#include "support/base/debug/Debug.h"
#include "support/base/memory/AddressSpace.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/MemoryWorker.h"

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  ASSERT(Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1));
  if (Buffer == nullptr || !BlockFitsInAddressSpace((UINTN)Buffer, Length)) {
    return Buffer;
  }
  ZeroMemWorker(Buffer, Length);
  return Buffer;
}

namespace {

// Out of line, so that the fill itself saves no registers for the report.
[[gnu::noinline, gnu::cold]] VOID ReportWrap(VOID *Buffer, UINTN Length) {
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer));
}

}  // namespace

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) {
    return Buffer;
  }
  if (!BlockFitsInAddressSpace((UINTN)Buffer, Length)) [[unlikely]] {
    ReportWrap(Buffer, Length);
    return Buffer;
  }
  SetMemWorker(Buffer, Length, Value);
  return Buffer;
}

VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) {
    return Buffer;
  }
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  // clang-format on
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer));
  // clang-format off
  ASSERT((((UINTN)Buffer) & (sizeof (Value) - 1)) == 0);
  ASSERT((Length & (sizeof (Value) - 1)) == 0);
  // clang-format on
  // A misaligned buffer or an odd length is stored all the same (Length / 2 values).
  if (Buffer == nullptr || !BlockFitsInAddressSpace((UINTN)Buffer, Length)) {
    return Buffer;
  }
  SetMem16Worker(Buffer, Length, Value);
  return Buffer;
}
