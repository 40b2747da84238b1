// Growing a pool string to the left.
#include "support/uefi/StringPrepend.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

CHAR16 *StrPrependGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source) {
  UINTN DestinationStartSize = *Destination == nullptr ? 0 : StrSize(*Destination);
  ASSERT(DestinationStartSize <= *CurrentSize);
  // A buffer smaller than its string would be read past its end below.
  if (DestinationStartSize > *CurrentSize) {
    return nullptr;
  }
  UINTN SourceSize = StrSize(Source);
  UINTN NewSize = *CurrentSize;
  while (NewSize < DestinationStartSize + SourceSize) {
    NewSize += 2 * SourceSize;
  }
  auto *Grown = (CHAR16 *)ResizePool(*CurrentSize, NewSize, *Destination);
  if (Grown == nullptr) {
    return nullptr;
  }
  *Destination = Grown;
  *CurrentSize = NewSize;
  // The new buffer is zeroed, so a NULL destination still ends in a NUL after the copy.
  CopyMem((UINT8 *)Grown + SourceSize - sizeof(CHAR16), Grown, DestinationStartSize);
  CopyMem(Grown, Source, SourceSize - sizeof(CHAR16));
  return Grown;
}
