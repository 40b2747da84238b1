// A UCS-2 string with formatted text appended, in a new pool buffer.
#include "support/uefi/StrCatPrint.h"

#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

// Measures the formatted text first, then allocates one buffer for both parts and prints behind
// the copied String. The variadic form only wraps its arguments in a VA_LIST and forwards them.
CHAR16 *StrCatVPrint(CHAR16 *String, const CHAR16 *FormatString, VA_LIST Arguments) {
  // clang-format off
  ASSERT((((UINTN) (FormatString)) & 0x01) == 0);
  // clang-format on

  VA_LIST Marker;
  // Counting consumes an argument list, so it works on a copy and leaves Arguments unread for the
  // real print.
  VA_COPY(Marker, Arguments);
  UINTN CharactersRequired =
      PrintFormatEngine(nullptr, 0, PRINT_OUTPUT_WIDE | PRINT_FORMAT_WIDE | PRINT_COUNT_ONLY,
                        (const CHAR8 *)FormatString, Marker);
  VA_END(Marker);

  // Both sizes are in bytes and include one NUL. With String "ab" and the text "123",
  // FormattedSize is 8 and SizeRequired is 6 + 6 = 12.
  UINTN FormattedSize = CharactersRequired * sizeof(CHAR16) + sizeof(CHAR16);
  UINTN SizeRequired =
      CharactersRequired * sizeof(CHAR16) + (String != nullptr ? StrSize(String) : sizeof(CHAR16));
  auto *BufferToReturn = (CHAR16 *)AllocatePool(SizeRequired);
  if (BufferToReturn == nullptr) {
    return nullptr;
  }
  BufferToReturn[0] = u'\0';
  CHAR16 *FormatAt = BufferToReturn;
  if (String != nullptr) {
    // Cannot fail: the buffer holds String and its NUL.
    (VOID) StrCpyS(BufferToReturn, SizeRequired / sizeof(CHAR16), String);
    // Steps onto String's NUL so that the text overwrites it: for "ab", 6 / 2 - 1 gives index 2.
    FormatAt += StrSize(String) / sizeof(CHAR16) - 1;
  }
  UnicodeBufferPrintVa(FormatAt, FormattedSize, FormatString, Arguments);
  // clang-format off
  ASSERT(StrSize(BufferToReturn)==SizeRequired);
  // clang-format on
  return BufferToReturn;
}

CHAR16 *EFIAPI StrCatPrint(CHAR16 *String, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  CHAR16 *Result = StrCatVPrint(String, FormatString, Marker);
  VA_END(Marker);
  return Result;
}
