// The string-package tool: the strings file, the packages' bytes, and packages built at build
// time decoding back to their input.
#include "tools/strpkg/StringPackage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "SampleStrings.h"

namespace {

using kest::strpkg::BuildStringTable;
using kest::strpkg::DecodePackageArray;
using kest::strpkg::EncodePackageArray;
using kest::strpkg::InputError;
using kest::strpkg::ParseStringsFile;
using kest::strpkg::StringTable;
using testing::ElementsAre;
using testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// Runs both stages under one file name, so a case below can fail in either the parser or the table
// builder and still expect the prefix "test.strings".
StringTable Parse(const std::string &Text) {
  return BuildStringTable(ParseStringsFile(Text, "test.strings"), "test.strings");
}

// The array kest_string_package compiled into this program, whole.
Bytes SampleArray() {
  // The first four bytes hold the length of the whole array, themselves included, so the copy
  // starts at SampleStrings and not after the length. memcpy avoids reading a byte array through a
  // wider pointer.
  uint32_t Length = 0;
  std::memcpy(&Length, SampleStrings, sizeof(Length));
  return Bytes(SampleStrings, SampleStrings + Length);
}

TEST(StringPackage, OnePackageHasTheUefiLayout) {
  // The sizes add up from the blocks: 5 bytes for each one-letter string (0x14, the character, a
  // 16-bit terminator), 2 for the skip and 1 for the end make 13. With the 49-byte header, which
  // is 46 fixed bytes and "en" with its NUL, that is 62, and the 4-byte array length makes 66.
  Bytes Array = EncodePackageArray(Parse("1 A en \"A\"\n3 B en \"B\"\n"));
  // The array's length, then the package: 24-bit length 62, type 4; header size and string
  // offset 49; the 32-byte language window and language name id 0; "en"; string 1, a skip of
  // one id, string 3, the end block.
  Bytes Expected = {66, 0, 0, 0, 62, 0, 0, 0x04, 49, 0, 0, 0, 49, 0, 0, 0};
  // The 34 zeros are the 32-byte window and the 2-byte name id. With 16 bytes before them and 16
  // after, the total is the 66 stated in the first byte.
  Expected.insert(Expected.end(), 34, 0);
  Expected.insert(Expected.end(),
                  {'e', 'n', 0, 0x14, 'A', 0, 0, 0, 0x22, 1, 0x14, 'B', 0, 0, 0, 0x00});
  EXPECT_EQ(Array, Expected);
}

TEST(StringPackage, GapsOfMoreThan255IdsUseTwoByteSkips) {
  Bytes Array = EncodePackageArray(Parse("1 A en \"\"\n300 B en \"\"\n"));
  // Passes over the array length and the 49-byte package header, so the comparison starts at the
  // first block.
  Bytes Blocks(Array.begin() + 4 + 49, Array.end());
  // After string 1 the next id is 2, so reaching 300 takes a skip of 298, which is 42 + 1 * 256 in
  // little-endian order. An empty string still gets a block, 0x14 and a bare terminator, because
  // its id exists.
  EXPECT_EQ(Blocks, (Bytes{0x14, 0, 0, 0x21, 42, 1, 0x14, 0, 0, 0x00}));
}

TEST(StringPackage, PackagesBuiltAtBuildTimeDecodeBackToTheirInput) {
  std::ifstream File(KEST_SAMPLE_STRINGS);
  std::ostringstream Text;
  Text << File.rdbuf();
  StringTable Input = Parse(Text.str());
  StringTable Decoded = DecodePackageArray(SampleArray());
  // The whole-table comparisons come before the lookups below, because operator[] adds an entry
  // for a missing key and would change Decoded.
  EXPECT_EQ(Decoded.Languages, Input.Languages);
  EXPECT_EQ(Decoded.Strings, Input.Strings);
  EXPECT_THAT(Decoded.Languages, ElementsAre("en-US", "fr-FR", "x-UEFI-ns"));
  EXPECT_EQ(Decoded.Strings["fr-FR"][1], u"Fran\u00E7ais");
  EXPECT_EQ(Decoded.Strings["en-US"][3], u"say \"yes\"\t\\ done");
  // U+FFF1 and U+FFF0 are UEFI's wide and narrow control characters; they must come through as
  // ordinary characters of the text.
  EXPECT_EQ(Decoded.Strings["en-US"][5], u"ab\uFFF1\u4E2D\uFFF0c");
  EXPECT_EQ(Decoded.Strings["en-US"][300], u"  leading and trailing blanks  ");
  EXPECT_EQ(Decoded.Strings["x-UEFI-ns"][7], u"iSCSIIsId");
  // An id with no French text must be absent, not empty. count tells the two apart, where
  // operator[] would create the entry.
  EXPECT_EQ(Decoded.Strings["fr-FR"].count(3), 0u);
}

TEST(StringPackage, TheHeaderNamesEveryId) {
  // Checked while compiling, so a wrong id stops the build and the test has nothing left to do at
  // run time.
  static_assert(STR_LANGUAGE_NAME == 1 && STR_GREETING == 2 && STR_QUOTED == 3);
  static_assert(STR_WIDE == 5 && STR_EMPTY == 6 && STR_TABBED == 7 && STR_FAR == 300);
  // Requires typed constants: with a macro that expands to a plain number, decltype would give
  // int.
  static_assert(std::is_same_v<decltype(STR_FAR), const EFI_STRING_ID>);
}

TEST(StringsFile, FaultsNameTheirLine) {
  struct {
    const char *Text;
    const char *Message;
  } const Cases[] = {
      {"0 A en \"x\"", "test.strings:1: string id \"0\" is not 1 to 65535"},
      {"65536 A en \"x\"", "test.strings:1: string id \"65536\" is not 1 to 65535"},
      {"\n\n1x A en \"x\"", "test.strings:3: string id \"1x\" is not 1 to 65535"},
      {"one A en \"x\"", "test.strings:1: bad string id \"one\""},
      {"1 9A en \"x\"", "test.strings:1: \"9A\" is not an identifier"},
      {"1 A e_n \"x\"", "test.strings:1: \"e_n\" is not a language tag"},
      {"1 A en x", "test.strings:1: the text must be in double quotes"},
      {"1 A en \"x", "test.strings:1: the text has no closing quote"},
      {"1 A en \"x\" y", "test.strings:1: text after the closing quote"},
      {"1 A en \"\\q\"", "test.strings:1: unknown escape \\q"},
      {"1 A en \"\\u12\"", "test.strings:1: \\u takes four hexadecimal digits"},
      {"1 A en \"\\u0000\"", "test.strings:1: \\u0000 would end the string"},
      {"1 A en \"\xF0\x9F\x98\x80\"",
       "test.strings:1: characters beyond U+FFFF or bad UTF-8 in the text"},
      {"1 A en \"\xC3\"", "test.strings:1: bad UTF-8 in the text"},
      {"1 A en \"\xC0\x80\"", "test.strings:1: bad UTF-8 in the text"},
      {"1 A en \"\xED\xA0\x80\"", "test.strings:1: bad UTF-8 in the text"},
      {"1 A en \"x\"\n2 A en \"y\"", "test.strings:2: A has id 1 elsewhere"},
      {"1 A en \"x\"\n1 B fr \"y\"", "test.strings:2: id 1 is A elsewhere"},
      {"1 A en \"x\"\n1 A en \"y\"", "test.strings:2: A is given twice in en"},
  };
  for (const auto &Case : Cases) {
    try {
      Parse(Case.Text);
      // Reached when Parse does not throw; without it a fault that is wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << Case.Text;
    } catch (const InputError &Error) {
      EXPECT_STREQ(Error.what(), Case.Message) << Case.Text;
    }
  }
  // Comments, blank lines and CRLF endings are fine.
  StringTable Table = Parse("# note\r\n\r\n  # indented note\r\n1 A en \"x\"\r\n");
  EXPECT_EQ(Table.Strings["en"][1], u"x");
}

// A good package array with one field at a time made wrong: each is refused, none is read
// beyond the bytes.
TEST(StringPackage, TheDecoderRefusesWhatDoesNotFit) {
  // Offsets into this array: 0 is the array length, 4 the package length, 7 the type, 8 the header
  // size, 12 the string offset, 4 + 48 the NUL after "en" and 4 + 49 the first block. Putting 0x20
  // there makes the following 'A', 0 the id to duplicate, 65, which has no string.
  const Bytes Good = EncodePackageArray(Parse("1 A en \"AB\"\n2 B en \"C\"\n"));
  struct {
    const char *Name;
    size_t Offset;
    uint8_t Value;
    size_t Keep;
  } const Cases[] = {
      {"array length beyond the bytes", 0, 0xFF, SIZE_MAX},
      {"array length below 4", 0, 3, SIZE_MAX},
      {"package length beyond the array", 4, 0xFF, SIZE_MAX},
      {"package length below the header", 4, 10, SIZE_MAX},
      {"not a string package", 7, 0x02, SIZE_MAX},
      {"header size beyond the package", 8, 0xF0, SIZE_MAX},
      {"string offset beyond the package", 12, 0xF0, SIZE_MAX},
      {"no NUL in the language", 4 + 48, 'x', SIZE_MAX},
      {"unknown block", 4 + 49, 0x55, SIZE_MAX},
      {"duplicate of nothing", 4 + 49, 0x20, SIZE_MAX},
      {"cut inside a string", 0, 0, 4 + 49 + 3},
  };
  for (const auto &Case : Cases) {
    Bytes Bad = Good;
    Bad[Case.Offset] = Case.Value;
    // The cut array must get past the length checks to reach the string, so both lengths are set
    // to match: 56 bytes kept, a package of 52. What is left of the string is 0x14, 'A', 0, with
    // no terminator. Writing the low bytes is enough, as the higher ones are already zero.
    if (Case.Keep != SIZE_MAX) {
      Bad.resize(Case.Keep);
      Bad[0] = (uint8_t)Case.Keep;
      Bad[4] = (uint8_t)(Case.Keep - 4);
    }
    EXPECT_THROW(DecodePackageArray(Bad), InputError) << Case.Name;
  }
  // Shows that the refusals above come from the changed bytes and not from the array itself.
  EXPECT_NO_THROW(DecodePackageArray(Good));
}

}  // namespace
