// The growing pool string.
#include "shell/lib/StrAppendGrow.h"

#include "support/base/debug/Debug.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

CHAR16 *StrAppendGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count) {
  // clang-format off
  ASSERT(Destination != ((void *) 0));
  // clang-format on
  if (Destination == nullptr) {
    return nullptr;
  }
  if (Source == nullptr) {
    return *Destination;
  }
  if (Count == 0) {
    Count = StrLen(Source);
  }

  UINTN BufferSize;
  if (CurrentSize != nullptr) {
    // A size of 0, or no buffer behind a size, is an empty string to start from.
    if (*CurrentSize == 0 || *Destination == nullptr) {
      *Destination = nullptr;
      *CurrentSize = 0;
    }
    UINTN DestinationStartSize = *Destination == nullptr ? 0 : StrSize(*Destination);
    if (*Destination != nullptr) {
      ASSERT(DestinationStartSize <= *CurrentSize);
      if (DestinationStartSize > *CurrentSize) {
        return nullptr;
      }
    }
    // The old size counts the terminator already. Adding single characters from nothing, Need runs
    // 2, 6, 8, 10 bytes and the buffer 4, 8, 8, 12.
    UINTN Need = DestinationStartSize + 2 * Count;
    if (Need > *CurrentSize) {
      UINTN NewSize = *CurrentSize;
      // A Count of 0 cannot loop forever here: Need is then the old size, which was checked to
      // fit.
      while (NewSize < Need) {
        NewSize += 4 * Count;
      }
      // Pointer and size change only after success, so a failure leaves the caller its old string.
      auto *Grown = (CHAR16 *)ResizePool(*CurrentSize, NewSize, *Destination);
      if (Grown == nullptr) {
        return nullptr;
      }
      *Destination = Grown;
      *CurrentSize = NewSize;
    }
    BufferSize = *CurrentSize;
  } else {
    // Without a size the room in an existing buffer is unknown, so it is refused.
    if (*Destination != nullptr) {
      ASSERT(CurrentSize != 0);
      return nullptr;
    }
    BufferSize = (Count + 1) * sizeof(CHAR16);
    *Destination = (CHAR16 *)AllocateZeroedPool(BufferSize);
    if (*Destination == nullptr) {
      return nullptr;
    }
  }

  // StrnCatS takes its limit in characters, not bytes, and appends after the terminator it finds,
  // which is why the new buffer above is zeroed.
  if (EFI_ERROR(StrnCatS(*Destination, BufferSize / sizeof(CHAR16), Source, Count))) {
    return nullptr;
  }
  return *Destination;
}
