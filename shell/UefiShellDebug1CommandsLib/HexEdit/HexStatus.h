// Messages of the hex editor's buffer and commands on the status bar, formatted.
#pragma once

#include "Uefi/BaseType.h"
#include "support/base/print/Print.h"

[[nodiscard]] EFI_STATUS HexStatusText(const CHAR16 *Text);

// Arguments travel as 64-bit slots: %d takes an int, %s a string, %r a status.
template <typename... ARGS>
[[nodiscard]] EFI_STATUS HexStatusPrint(const CHAR16 *Format, ARGS... Arguments) {
  CHAR16 Text[320];
  (VOID) UnicodeBufferPrint(Text, sizeof(Text), Format, Arguments...);
  return HexStatusText(Text);
}
