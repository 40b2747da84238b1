// Lengths and sizes of plain strings.
#include "support/base/debug/Debug.h"
#include "support/base/string/String.h"

namespace {

// A misaligned string is still measured after its assertion (the shell's returns), so the
// characters are read without assuming alignment; this is one plain load on x86-64.
CHAR16 ReadCharacter(const CHAR16 *String, UINTN Index) {
  CHAR16 Char;
  __builtin_memcpy(&Char, (const UINT8 *)String + Index * sizeof(CHAR16), sizeof(Char));
  return Char;
}

CHAR8 ReadCharacter(const CHAR8 *String, UINTN Index) { return String[Index]; }

constexpr UINTN CHARACTERS_PER_STEP = 4;
static_assert(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength % CHARACTERS_PER_STEP == 0 &&
              _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength % CHARACTERS_PER_STEP == 0);

// The length of String when it is below Maximum, else Maximum. No character below the maximum
// asserts, so four are tested a step and the loop branches back once per four.
template <class Char>
UINTN LengthBelow(const Char *String, UINTN Maximum) {
  UINTN Length = 0;
  for (; Length < Maximum; Length += CHARACTERS_PER_STEP) {
    for (UINTN Step = 0; Step < CHARACTERS_PER_STEP; Step++) {
      if (ReadCharacter(String, Length + Step) == 0) {
        return Length + Step;
      }
    }
  }
  return Length;
}

}  // namespace

// A null string has length 0 once its assertion has returned (in the shell); each character
// from the maximum on asserts, and the count goes on.
UINTN StrLen(const CHAR16 *String) {
  // clang-format off
  ASSERT(String != ((void *) 0));
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = LengthBelow(String, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  for (; ReadCharacter(String, Length) != u'\0'; Length++) {
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  }
  return Length;
}

UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }

UINTN AsciiStrLen(const CHAR8 *String) {
  // clang-format off
  ASSERT(String != ((void *) 0));
  // clang-format on
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = LengthBelow(String, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  for (; String[Length] != '\0'; Length++) {
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  }
  return Length;
}

UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLen(String) + 1; }
