// Single characters, for every UCS-2 value, against the C library in the "C" locale.
#include "support/base/string/Character.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// Compares the character helpers with the C library, value by value over the 16-bit range for
// upper case and digit tests, and digit by digit for hexadecimal values. The library is asked just
// about values below 0x80; above that a character must stay unchanged and must not count as a
// digit.
TEST(CharacterTest, UpperCaseChangesOnlyAsciiLetters) {
  // The counter is wider than a character, because a 16-bit one would wrap at 0xFFFF and the loop
  // would not end.
  for (uint32_t Char = 0; Char <= 0xFFFF; Char++) {
    uint32_t Expected = Char < 0x80 ? (uint32_t)std::toupper((int)Char) : Char;
    ASSERT_EQ(WideCharToUpper((CHAR16)Char), Expected) << std::hex << Char;
  }
}

TEST(CharacterTest, HexDigitsAreTheAsciiOnes) {
  for (uint32_t Char = 0; Char <= 0xFFFF; Char++) {
    bool Expected = Char < 0x80 && std::isxdigit((int)Char);
    ASSERT_EQ(IsWideHexDigit((CHAR16)Char), Expected) << std::hex << Char;
    // The byte version can be asked about values up to 0xFF; beyond that the cast would test a
    // different character.
    if (Char <= 0xFF) {
      ASSERT_EQ(IsAsciiHexDigit((CHAR8)Char), Expected) << std::hex << Char;
    }
  }
}

TEST(CharacterTest, HexValuesMatchStrtoul) {
  for (char Char : std::string("0123456789abcdefABCDEF")) {
    const char Text[] = {Char, '\0'};
    UINTN Expected = std::strtoul(Text, nullptr, 16);
    EXPECT_EQ(AsciiHexCharToValue(Char), Expected) << Char;
    EXPECT_EQ(WideHexCharToValue((CHAR16)Char), Expected) << Char;
  }
}

}  // namespace
