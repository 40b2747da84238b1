// Comparing plain strings. Each routine measures both strings first, for their assertions; a
// null string (whose assertion returned, in the shell) compares as equal without being read.
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"

namespace {

constexpr UINT8 AsciiToUpper(CHAR8 Char) {
  UINT8 Byte = (UINT8)Char;
  return (Byte >= 'a' && Byte <= 'z') ? (UINT8)(Byte - ('a' - 'A')) : Byte;
}

// Walks while the characters are equal and the first is not NUL, for at most Length
// characters, and gives the difference where the walk stopped. Characters are unsigned.
template <class Char, class Fold>
INTN CompareCharacters(const Char *FirstString, const Char *SecondString, UINTN Length,
                       Fold FoldCharacter) {
  UINTN Index = 0;
  while (Index + 1 < Length && FirstString[Index] != 0 &&
         FoldCharacter(FirstString[Index]) == FoldCharacter(SecondString[Index])) {
    Index++;
  }
  return (INTN)FoldCharacter(FirstString[Index]) - (INTN)FoldCharacter(SecondString[Index]);
}

constexpr UINTN WHOLE_STRING = ~(UINTN)0;

constexpr UINT16 WideCharacter(CHAR16 Char) { return Char; }

constexpr UINT8 AsciiCharacter(CHAR8 Char) { return (UINT8)Char; }

}  // namespace

INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString) {
  // clang-format off
  ASSERT(StrSize (FirstString) != 0);
  ASSERT(StrSize (SecondString) != 0);
  // clang-format on
  if (FirstString == nullptr || SecondString == nullptr) {
    return 0;
  }
  return CompareCharacters(FirstString, SecondString, WHOLE_STRING, WideCharacter);
}

INTN StrnCompare(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  // clang-format off
  ASSERT(StrSize (FirstString) != 0);
  ASSERT(StrSize (SecondString) != 0);
  // clang-format on
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  if (FirstString == nullptr || SecondString == nullptr) {
    return 0;
  }
  return CompareCharacters(FirstString, SecondString, Length, WideCharacter);
}

INTN AsciiStrCompare(const CHAR8 *FirstString, const CHAR8 *SecondString) {
  // clang-format off
  ASSERT(AsciiStrSize (FirstString));
  ASSERT(AsciiStrSize (SecondString));
  // clang-format on
  if (FirstString == nullptr || SecondString == nullptr) {
    return 0;
  }
  return CompareCharacters(FirstString, SecondString, WHOLE_STRING, AsciiCharacter);
}

INTN AsciiStrnCompare(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  // clang-format off
  ASSERT(AsciiStrSize (FirstString));
  ASSERT(AsciiStrSize (SecondString));
  // clang-format on
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  if (FirstString == nullptr || SecondString == nullptr) {
    return 0;
  }
  return CompareCharacters(FirstString, SecondString, Length, AsciiCharacter);
}

INTN AsciiStrCompareNoCase(const CHAR8 *FirstString, const CHAR8 *SecondString) {
  // clang-format off
  ASSERT(AsciiStrSize (FirstString));
  ASSERT(AsciiStrSize (SecondString));
  // clang-format on
  if (FirstString == nullptr || SecondString == nullptr) {
    return 0;
  }
  return CompareCharacters(FirstString, SecondString, WHOLE_STRING, AsciiToUpper);
}
