// Bounded string length and the overlap tests that the copy routines rely on.
#include "support/base/debug/Debug.h"
#include "support/base/string/SafeString.h"

UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) {
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  if (String == nullptr || MaxSize == 0) {
    return 0;
  }
  // Never reads past the first MaxSize characters: the buffer may end there without a NUL.
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2,
                                    UINTN Size2) {
  UINTN Address1 = (UINTN)Base1;
  UINTN Address2 = (UINTN)Base2;
  // Differences in place of Base + Size, which could wrap at the top of the address space.
  if (Address1 >= Address2 && Address1 - Address2 < Size2) {
    return TRUE;
  }
  if (Address2 >= Address1 && Address2 - Address1 < Size1) {
    return TRUE;
  }
  return FALSE;
}

BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2,
                                       UINTN Size2) {
  return !InternalSafeStringIsOverlap(Str1, Size1 * sizeof(CHAR16), Str2, Size2 * sizeof(CHAR16));
}

BOOLEAN InternalSafeStringNoAsciiStrOverlap(const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2,
                                            UINTN Size2) {
  return !InternalSafeStringIsOverlap(Str1, Size1, Str2, Size2);
}
