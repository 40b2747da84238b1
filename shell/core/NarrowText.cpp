// UCS-2 text narrowed to 8-bit text, bounded by a byte count as well as by its NUL.
#include "shell/core/NarrowText.h"

#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

CHAR8 *NarrowTextCreate(const CHAR16 *Text, UINTN ByteCount, UINTN *Length) {
  auto *Narrow = static_cast<CHAR8 *>(AllocateZeroedPool(ByteCount + 1));
  if (Narrow == nullptr) {
    return nullptr;
  }
  // The precision bounds what is read of Text: the caller's buffer need hold no NUL.
  AsciiBufferPrint(Narrow, ByteCount + 1, "%.*S", ByteCount / sizeof(CHAR16), Text);
  *Length = AsciiStrLen(Narrow);
  return Narrow;
}
