// Column counting over the narrow and wide marks.
#include "support/uefi/ConsoleStringWidth.h"

#include "Protocol/SimpleTextOut.h"

// Adds up columns in one pass at the latest mark's width; *Offset stays untouched unless the limit
// is passed.
UINTN ConsoleStringWidth(const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  UINTN Increment = 1;
  for (UINTN Index = 0; String[Index] != u'\0'; Index++) {
    if (String[Index] == NARROW_CHAR || String[Index] == WIDE_CHAR) {
      if (LimitLen && Count > MaxWidth) {
        *Offset = Index;
        break;
      }
      Increment = String[Index] == NARROW_CHAR ? 1 : 2;
      continue;
    }
    Count += Increment;
    // The overflowing character is already counted: WIDE_CHAR and two characters with MaxWidth 3
    // give Count 4, *Offset 2, result 8.
    if (LimitLen && Count > MaxWidth) {
      *Offset = Index;
      break;
    }
  }
  return Count * 2;
}
