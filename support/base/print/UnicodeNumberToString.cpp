// The UCS-2 text of one number in a field of a given width.
#include "support/base/debug/Debug.h"
#include "support/base/print/Print.h"
#include "support/base/print/PrintConverters.h"
#include "support/base/print/PrintSinks.h"
#include "support/base/string/String.h"

[[nodiscard]] RETURN_STATUS UnicodeNumberToStringS(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags,
                                                   INT64 Value, UINTN Width) {
  constexpr UINTN Increment = sizeof(CHAR16);

  // clang-format off
  ASSERT((((UINTN) (Buffer)) & 0x01) == 0);
  // clang-format on
  if (Buffer == nullptr) {
    // clang-format off
    ASSERT((Buffer != ((void *) 0)));
    // clang-format on
    return RETURN_INVALID_PARAMETER;
  }
  if (BufferSize > _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength * sizeof(CHAR16) + 1) {
    // clang-format off
    ASSERT((BufferSize <=
            (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1));
    // clang-format on
    return RETURN_INVALID_PARAMETER;
  }

  bool ZeroPad = (Flags & PRINT_ZERO_PAD) != 0;
  if (Width == 0) {
    Width = PRINT_SCRATCH_CHARS - 1;
    ZeroPad = false;
  }
  UINTN Radix = (Flags & PRINT_RADIX_HEX) != 0 ? 16 : 10;
  bool Negative = Radix == 10 && Value < 0;
  UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;

  CHAR8 Scratch[PRINT_SCRATCH_CHARS];
  CHAR8 *Digit = ValueToDigitsReversed(Scratch, Magnitude, Radix);
  UINTN Digits = (UINTN)(Digit - Scratch);

  // From here on Width is the number of characters written.
  if (!ZeroPad) {
    Width = MIN(Digits + (Negative ? 1 : 0), Width);
  }
  // Compared by division: (Width + 1) * Increment wraps for a width near 2^63 and would pass.
  if (Width >= BufferSize / Increment) {
    ReportAssertFailure(__FILE__, __LINE__, "(BufferSize >= (Width + 1) * Increment)");
    return RETURN_BUFFER_TOO_SMALL;
  }

  // Byte stores: a misaligned buffer is reported above and still written.
  CHAR8 *Position = (CHAR8 *)Buffer;
  CHAR8 *End = Position + Width * Increment;
  if (Negative) {
    Position = PrintFillChars('-', 1, Increment, End, Position);
  }
  if (ZeroPad) {
    Position = PrintFillChars('0', (INTN)Width - (INTN)(Digits + (Negative ? 1 : 0)), Increment,
                              End, Position);
  }
  // Digits that do not fit are dropped from the least significant end.
  for (; Digits > 0; Digits--) {
    Position = PrintFillChars((UINT8)*Digit--, 1, Increment, End, Position);
  }
  Position[0] = '\0';
  Position[1] = '\0';
  return RETURN_SUCCESS;
}
