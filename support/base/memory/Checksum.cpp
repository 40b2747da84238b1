// Checksums over memory blocks. A block that is null or wraps around the address space sums
// to 0 once its assertion has returned (in the shell), rather than being read.
#include "support/base/memory/Checksum.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/AddressSpace.h"

namespace {

bool BlockReadable(const VOID *Buffer, UINTN Length) {
  return Length == 0 || (Buffer != nullptr && BlockFitsInAddressSpace((UINTN)Buffer, Length));
}

}  // namespace

UINT8 ComputeCheckSum8(const VOID *Buffer, UINTN Length) {
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  ASSERT(Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1));
  // clang-format on
  if (!BlockReadable(Buffer, Length)) {
    return 0;
  }
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return (UINT8)(0 - Sum);
}

UINT32 ComputeSum32(const VOID *Buffer, UINTN Length) {
  // clang-format off
  ASSERT(Buffer != ((void *) 0));
  ASSERT(((UINTN) Buffer & 0x3) == 0);
  // clang-format on
  ASSERT((Length & 0x3) == 0);
  // clang-format off
  ASSERT(Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1));
  // clang-format on
  if (!BlockReadable(Buffer, Length)) {
    return 0;
  }
  // A misaligned buffer is summed all the same, word by unaligned word.
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINT32 Sum = 0;
  for (UINTN Offset = 0; Length - Offset >= sizeof(UINT32); Offset += sizeof(UINT32)) {
    UINT32 Word;
    __builtin_memcpy(&Word, Bytes + Offset, sizeof(Word));
    Sum += Word;
  }
  return Sum;
}
