// Number tests and conversions of shell words.
#include "shell/lib/ShellNumberText.h"

namespace {

BOOLEAN IsDecimalDigitChar(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

// Needs a character that already passed a digit test, since the last branch takes everything else
// for an upper-case letter: 'F' gives 70 - 65 + 10 = 15.
UINTN HexDigitValue(CHAR16 Char) {
  if (IsDecimalDigitChar(Char)) {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  return Char - u'A' + 10;
}

const CHAR16 *SkipSpacesAndTabs(const CHAR16 *String) {
  while (*String == u' ' || *String == u'\t') {
    String++;
  }
  return String;
}

// Accumulates digits of Base up to the first other character; the accumulator is tested for
// overflow before each digit joins it.
[[nodiscard]] EFI_STATUS AccumulateDigits(const CHAR16 *String, UINT64 Base, UINT64 *Result) {
  UINT64 Value = 0;
  for (;; String++) {
    BOOLEAN IsDigit = Base == 16 ? IsHexDigitChar(*String) : IsDecimalDigitChar(*String);
    if (!IsDigit) {
      break;
    }
    UINT64 Digit = HexDigitValue(*String);
    // The next value fits in 64 bits exactly when Value is no more than this quotient. For
    // 18446744073709551615 the last step has Value 1844674407370955161 and Digit 5, which just
    // passes; a final 6 lowers the quotient by one and is refused.
    if (Value > (~0ULL - Digit) / Base) {
      return EFI_DEVICE_ERROR;
    }
    Value = Value * Base + Digit;
  }
  *Result = Value;
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN IsHexDigitChar(CHAR16 Char) {
  return IsDecimalDigitChar(Char) || (Char >= u'A' && Char <= u'F') ||
         (Char >= u'a' && Char <= u'f');
}

BOOLEAN ShellTextIsHexOrDecimal(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace,
                                BOOLEAN TimeNumbers) {
  if (String == nullptr) {
    return FALSE;
  }
  if (*String == u'-') {
    String++;
  }
  if (*String == u'\0') {
    return FALSE;
  }
  BOOLEAN SkippedZero = FALSE;
  while (*String == u'0') {
    String++;
    SkippedZero = TRUE;
  }
  BOOLEAN Hex = ForceHex;
  if (*String == u'x' || *String == u'X') {
    // The zeros skipped above double as the start of a "0x" prefix, so "x1F" is refused.
    if (!SkippedZero) {
      return FALSE;
    }
    String++;
    Hex = TRUE;
  }
  for (; *String != u'\0'; String++) {
    // Only the text before the space is judged, so "12 abc" passes. A leading space passes at once
    // too, which is why ShellTextToUint64 tests again after skipping spaces.
    if (*String == u' ' && StopAtSpace) {
      return TRUE;
    }
    if (*String == u':' && TimeNumbers) {
      continue;
    }
    BOOLEAN IsDigit = Hex ? IsHexDigitChar(*String) : IsDecimalDigitChar(*String);
    if (!IsDigit) {
      return FALSE;
    }
  }
  return TRUE;
}

[[nodiscard]] EFI_STATUS ShellTextToUint64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex,
                                           BOOLEAN StopAtSpace) {
  // Decimal goes first and hex is the fallback: "10" is ten, while "1F" fails as decimal and is
  // read as hex, 31. A null String fails both tests and is refused before it is read.
  if (!ShellTextIsHexOrDecimal(String, ForceHex, StopAtSpace, FALSE)) {
    if (ForceHex || !ShellTextIsHexOrDecimal(String, TRUE, StopAtSpace, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    ForceHex = TRUE;
  }
  while (*String == u' ') {
    String++;
  }
  // The number test lets a sign through so that "-5" is no option word; the value it stands
  // for has no unsigned form.
  if (*String == u'\0' || *String == u'-' ||
      !ShellTextIsHexOrDecimal(String, ForceHex, StopAtSpace, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }

  UINT64 Result = 0;
  EFI_STATUS Status;
  if (ForceHex || (String[0] == u'0' && (String[1] == u'x' || String[1] == u'X'))) {
    String = SkipSpacesAndTabs(String);
    BOOLEAN SkippedZero = FALSE;
    while (*String == u'0') {
      String++;
      SkippedZero = TRUE;
    }
    if (SkippedZero && (*String == u'x' || *String == u'X')) {
      String++;
    }
    // With StopAtSpace, "0x 5" passes the test above though no digit follows the prefix; it is
    // refused here instead of being read as 0.
    if (*String == u' ') {
      return EFI_INVALID_PARAMETER;
    }
    Status = AccumulateDigits(String, 16, &Result);
  } else {
    String = SkipSpacesAndTabs(String);
    while (*String == u'0') {
      String++;
    }
    Status = AccumulateDigits(String, 10, &Result);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Checked only after the conversion, so EFI_NOT_FOUND proves that the text converted;
  // ShellTextIsNumber relies on this order.
  if (Value == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

UINTN ShellTextToUintn(const CHAR16 *String) {
  BOOLEAN Hex = !ShellTextIsHexOrDecimal(String, FALSE, TRUE, FALSE);
  UINT64 Value = 0;
  if (EFI_ERROR(ShellTextToUint64(String, &Value, Hex, TRUE))) {
    // Overflow ends here too, and "0xFFFFFFFFFFFFFFFF" converts to the same bits, so a caller
    // cannot tell that value from a failure.
    return ~(UINTN)0;
  }
  return Value;
}

// A leading '-' still makes a number here: comparisons take the magnitude and negate it.
BOOLEAN ShellTextIsNumber(const CHAR16 *String, BOOLEAN ForceHex) {
  // One sign is removed: "-5" is tested as "5", but "--5" reaches the conversion as "-5" and is
  // refused.
  if (String != nullptr && *String == u'-') {
    String++;
  }
  return ShellTextToUint64(String, nullptr, ForceHex, FALSE) == EFI_NOT_FOUND;
}
