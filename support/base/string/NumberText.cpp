// Decimal and hexadecimal text to 64-bit numbers, for UCS-2 and ASCII text alike.
#include "support/base/string/NumberText.h"

#include "support/base/debug/Debug.h"
#include "support/base/string/Character.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/SafeStringCheck.h"

namespace {

// Both the bound in the overflow tests and the value stored when a number does not fit.
constexpr UINT64 MaxValue = 0xFFFFFFFFFFFFFFFFULL;

template <class Char>
constexpr BOOLEAN IsDecimalDigit(Char Character) {
  return Character >= '0' && Character <= '9';
}

// Overloads by character type, which let the conversion templates serve UCS-2 and ASCII text
// without knowing which they read.
BOOLEAN IsHexDigit(CHAR16 Character) { return IsWideHexDigit(Character); }
BOOLEAN IsHexDigit(CHAR8 Character) { return IsAsciiHexDigit(Character); }
UINTN HexDigitValue(CHAR16 Character) { return WideHexCharToValue(Character); }
UINTN HexDigitValue(CHAR8 Character) { return AsciiHexCharToValue(Character); }

// Only spaces and tabs count as blanks; a line break stops the skip, and so does the NUL.
template <class Char>
const Char *SkipBlanks(const Char *String) {
  while (*String == ' ' || *String == '\t') {
    String++;
  }
  return String;
}

// Converts the longest run of digits and ignores what follows. Text without a number is no error:
// "-5" gives 0 and RETURN_SUCCESS with the end at the minus sign, so a caller that needs a digit
// has to check for one itself.
template <class Char>
[[nodiscard]] RETURN_STATUS DecimalToUintn(const Char *String, const Char **EndPointer,
                                           UINTN *Data) {
  if (EndPointer != nullptr) {
    *EndPointer = String;
  }
  String = SkipBlanks(String);
  while (*String == '0') {
    String++;
  }
  UINTN Value = 0;
  for (; IsDecimalDigit(*String); String++) {
    UINTN Digit = (UINTN)(*String - '0');
    // Tests before multiplying, since the product could wrap unnoticed. With Value
    // 1844674407370955161 a further digit 5 gives exactly 2^64 - 1 and passes; for a 6 the bound
    // drops to 1844674407370955160 and the number is refused.
    if (Value > (MaxValue - Digit) / 10) {
      *Data = MaxValue;
      // The end is the digit that did not fit, not the end of the digit run.
      if (EndPointer != nullptr) {
        *EndPointer = String;
      }
      return RETURN_UNSUPPORTED;
    }
    Value = Value * 10 + Digit;
  }
  *Data = Value;
  // Even without a digit the end lies past the blanks and zeros that were skipped.
  if (EndPointer != nullptr) {
    *EndPointer = String;
  }
  return RETURN_SUCCESS;
}

// Like DecimalToUintn, but in base 16 and with an optional "x" behind the leading zeros. "0x1F",
// "00x1f" and "1F" all give 31.
template <class Char>
[[nodiscard]] RETURN_STATUS HexToUintn(const Char *String, const Char **EndPointer, UINTN *Data) {
  // This value stays in place when a lone "x" makes the function return early: for " x1" the end
  // is the blank at the start, not the "x".
  if (EndPointer != nullptr) {
    *EndPointer = String;
  }
  String = SkipBlanks(String);
  BOOLEAN ZeroSkipped = *String == '0';
  while (*String == '0') {
    String++;
  }
  if (*String == 'x' || *String == 'X') {
    // "x" opens a number only after a zero; alone it is text holding no number.
    if (!ZeroSkipped) {
      *Data = 0;
      return RETURN_SUCCESS;
    }
    // No digit is required after the "x": "0x" alone gives 0, with the end behind the "x".
    String++;
  }
  UINTN Value = 0;
  for (; IsHexDigit(*String); String++) {
    UINTN Digit = HexDigitValue(*String);
    // The same test as in base 10: fifteen F digits followed by a sixteenth still fit, and a
    // seventeenth is refused. Leading zeros do not use up any of the sixteen places.
    if (Value > (MaxValue - Digit) / 16) {
      *Data = MaxValue;
      return RETURN_UNSUPPORTED;
    }
    Value = Value * 16 + Digit;
  }
  *Data = Value;
  if (EndPointer != nullptr) {
    *EndPointer = String;
  }
  return RETURN_SUCCESS;
}

}  // namespace

[[nodiscard]] RETURN_STATUS StrDecimalToUintnS(const CHAR16 *String, const CHAR16 **EndPointer,
                                               UINTN *Data) {
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  // The conversion loops have no length limit of their own and rely on a terminator, so text
  // longer than RSIZE_MAX is refused before they start.
  SAFE_STRING_CONSTRAINT_CHECK(StrnLenS(String, RSIZE_MAX + 1) <= RSIZE_MAX,
                               "(StrnLenS (String, RSIZE_MAX + 1) <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  // Data is required because the conversion writes it on every path, overflow included. EndPointer
  // is not checked, as null means the caller does not want the end.
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, "(Data != NULL)", RETURN_INVALID_PARAMETER);
  return DecimalToUintn(String, EndPointer, Data);
}

[[nodiscard]] RETURN_STATUS AsciiStrDecimalToUintnS(const CHAR8 *String, const CHAR8 **EndPointer,
                                                    UINTN *Data) {
  // Unlike the UCS-2 forms, this needs no alignment assertion, since ASCII characters are single
  // bytes.
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(AsciiStrnLenS(String, ASCII_RSIZE_MAX + 1) <= ASCII_RSIZE_MAX,
                               "(AsciiStrnLenS (String, ASCII_RSIZE_MAX + 1) <= ASCII_RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, "(Data != NULL)", RETURN_INVALID_PARAMETER);
  return DecimalToUintn(String, EndPointer, Data);
}

[[nodiscard]] RETURN_STATUS StrHexToUint64S(const CHAR16 *String, UINT64 *Data) {
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(StrnLenS(String, RSIZE_MAX + 1) <= RSIZE_MAX,
                               "(StrnLenS (String, RSIZE_MAX + 1) <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, "(Data != NULL)", RETURN_INVALID_PARAMETER);
  // The character type is spelled out because it cannot be deduced from a nullptr end pointer.
  // Passing Data on as a UINTN pointer compiles only where UINT64 and UINTN are the same type.
  return HexToUintn<CHAR16>(String, nullptr, Data);
}

[[nodiscard]] RETURN_STATUS AsciiStrHexToUint64S(const CHAR8 *String, UINT64 *Data) {
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(AsciiStrnLenS(String, ASCII_RSIZE_MAX + 1) <= ASCII_RSIZE_MAX,
                               "(AsciiStrnLenS (String, ASCII_RSIZE_MAX + 1) <= ASCII_RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, "(Data != NULL)", RETURN_INVALID_PARAMETER);
  // Without an end pointer the caller cannot tell "0" from text that holds no number; both give 0
  // and RETURN_SUCCESS.
  return HexToUintn<CHAR8>(String, nullptr, Data);
}

[[nodiscard]] RETURN_STATUS AsciiStrHexToUintnS(const CHAR8 *String, const CHAR8 **EndPointer,
                                                UINTN *Data) {
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(AsciiStrnLenS(String, ASCII_RSIZE_MAX + 1) <= ASCII_RSIZE_MAX,
                               "(AsciiStrnLenS (String, ASCII_RSIZE_MAX + 1) <= ASCII_RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, "(Data != NULL)", RETURN_INVALID_PARAMETER);
  // Here the character type is deduced from String and EndPointer, which therefore have to agree.
  return HexToUintn(String, EndPointer, Data);
}

[[nodiscard]] RETURN_STATUS InternalStrHexToUintnS(const CHAR16 *String, const CHAR16 **EndPointer,
                                                   UINTN *Data) {
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, "(String != NULL)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(StrnLenS(String, RSIZE_MAX + 1) <= RSIZE_MAX,
                               "(StrnLenS (String, RSIZE_MAX + 1) <= RSIZE_MAX)",
                               RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, "(Data != NULL)", RETURN_INVALID_PARAMETER);
  // The IPv6 parser measures a group by the distance from String to this end pointer, so zeros and
  // an "0x" count towards its four characters.
  return HexToUintn(String, EndPointer, Data);
}
