// Single characters: upper case and hexadecimal digits.
#include "support/base/string/Character.h"

namespace {

constexpr UINTN LETTER_DIGIT_BASE = 10;

constexpr bool IsDecimal(UINT32 Char) { return Char >= '0' && Char <= '9'; }

constexpr bool IsLowerLetter(UINT32 Char) { return Char >= 'a' && Char <= 'z'; }

// Covers ASCII letters only: 'a' - 'A' is 32, so 'f' (102) becomes 'F' (70), while an accented
// letter passes through as it is.
constexpr UINT32 ToUpper(UINT32 Char) { return IsLowerLetter(Char) ? Char - ('a' - 'A') : Char; }

constexpr bool IsHexDigit(UINT32 Char) {
  UINT32 Upper = ToUpper(Char);
  return IsDecimal(Char) || (Upper >= 'A' && Upper <= 'F');
}

// Letters count on from ten: 'c' becomes 'C', and 'C' - 'A' + 10 is 12. Nothing is checked here:
// 'G' would come back as 16, so IsHexDigit has to hold first.
constexpr UINTN HexValue(UINT32 Char) {
  UINT32 Upper = ToUpper(Char);
  return IsDecimal(Upper) ? Upper - '0' : Upper - 'A' + LETTER_DIGIT_BASE;
}

}  // namespace

CHAR16 WideCharToUpper(CHAR16 Char) { return (CHAR16)ToUpper(Char); }

BOOLEAN IsWideHexDigit(CHAR16 Char) { return IsHexDigit(Char) ? TRUE : FALSE; }

BOOLEAN IsAsciiHexDigit(CHAR8 Char) { return IsHexDigit((UINT8)Char) ? TRUE : FALSE; }

UINTN WideHexCharToValue(CHAR16 Char) { return HexValue(Char); }

UINTN AsciiHexCharToValue(CHAR8 Char) { return HexValue((UINT8)Char); }
