// GUID comparison, copy and search, through unaligned 64-bit halves.
#include "support/base/memory/Guid.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/AddressSpace.h"
#include "support/base/memory/Unaligned.h"

namespace {

struct GUID_HALVES {
  UINT64 Low;
  UINT64 High;
};

// A null GUID reads as zeros once the read of its lower half has asserted (the shell's
// assertion returns); its upper half, at address 8, is never read.
GUID_HALVES ReadGuidHalves(const GUID *Guid) {
  GUID_HALVES Halves = {UnalignedRead64(Guid), 0};
  if (Guid != nullptr) {
    Halves.High = UnalignedRead64((const UINT8 *)Guid + sizeof(UINT64));
  }
  return Halves;
}

}  // namespace

BOOLEAN CompareGuid(const GUID *Guid1, const GUID *Guid2) {
  GUID_HALVES First = ReadGuidHalves(Guid1);
  GUID_HALVES Second = ReadGuidHalves(Guid2);
  return (First.Low == Second.Low && First.High == Second.High) ? TRUE : FALSE;
}

GUID *CopyGuid(GUID *Destination, const GUID *Source) {
  GUID_HALVES Halves = ReadGuidHalves(Source);
  UnalignedWrite64(Destination, Halves.Low);
  if (Destination != nullptr) {
    UnalignedWrite64((UINT8 *)Destination + sizeof(UINT64), Halves.High);
  }
  return Destination;
}

VOID *FindGuidInBuffer(const VOID *Buffer, UINTN Length, const GUID *Guid) {
  const GUID *GuidPtr = (const GUID *)Buffer;
  // clang-format off
  ASSERT(((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0);
  // clang-format on
  ASSERT(Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1));
  // clang-format off
  ASSERT((Length & (sizeof (*GuidPtr) - 1)) == 0);
  // clang-format on
  // A buffer that wraps around the address space is not walked (the shell's assertion returns).
  if (Length >= sizeof(GUID) &&
      (Buffer == nullptr || !BlockFitsInAddressSpace((UINTN)Buffer, Length))) {
    return nullptr;
  }
  for (UINTN Slots = Length / sizeof(GUID); Slots > 0; Slots--, GuidPtr++) {
    if (CompareGuid(GuidPtr, Guid)) {
      return (VOID *)GuidPtr;
    }
  }
  return nullptr;
}
