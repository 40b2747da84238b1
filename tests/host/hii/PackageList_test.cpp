// Package lists and string packages read from outside bytes: every block kind, the bytes they
// are written back as, and the malformed inputs that are refused.
#include "host/hii/PackageList.h"

#include <gtest/gtest.h>

#include "tests/host/hii/PackageBytes.h"

namespace {

using namespace kest::hii;
using namespace kest::hii::test;

// Builds packages and lists with the byte helpers, parses them and compares the result with what
// was put in. Malformed inputs start from a good package or list that is first shown to parse, so
// a refusal can be put down to the one change made. The string corruptions address bytes by their
// offset in GoodPackage, so its blocks and the offsets in the table must change together.
// Well-formed input is also encoded again: string packages must keep their strings, and a whole
// list its exact bytes.
constexpr EFI_GUID kListGuid = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Ids count up from 1 in block order. The font and extended blocks take none, "one" is 1, the
// first skip passes over 2 and 3, the run gives 4 and 5, the duplicate is 6, "seven" and "eight"
// follow, the second skip passes over 9 and 10, and "eleven" is 11.
TEST(StringPackage, EveryBlockKindGivesItsIds) {
  Bytes Package = StringPackageBytes("en-US;en", {Font(3, 19, EFI_HII_FONT_STYLE_BOLD, u"sys"),
                                                  Ucs2(u"one"),
                                                  Skip1(2),
                                                  Strings({u"four", u"five"}),
                                                  Duplicate(1),
                                                  Ucs2Font(3, u"seven"),
                                                  Scsu("eight"),
                                                  {EFI_HII_SIBT_EXT1, 0x77, 5, 0xAA, 0xBB},
                                                  {EFI_HII_SIBT_SKIP2, 0x02, 0x00},
                                                  Ucs2(u"eleven")});
  std::optional<StringPackage> Parsed = ParseStringPackage(Package.data(), Package.size());
  ASSERT_TRUE(Parsed);
  EXPECT_EQ(Parsed->Languages, "en-US;en");
  EXPECT_EQ(Parsed->PrimaryLanguage(), "en-US");
  const std::pair<EFI_STRING_ID, const char16_t *> Expected[] = {
      {1, u"one"},   {2, nullptr},  {3, nullptr}, {4, u"four"},  {5, u"five"},    {6, u"one"},
      {7, u"seven"}, {8, u"eight"}, {9, nullptr}, {10, nullptr}, {11, u"eleven"}, {12, nullptr}};
  for (auto [Id, Text] : Expected) {
    // Skipped ids must be absent rather than hold empty text, and 12 lies just past the last id
    // given out.
    const StringEntry *Entry = Parsed->Find(Id);
    if (Text == nullptr) {
      EXPECT_EQ(Entry, nullptr) << "id " << Id;
    } else {
      ASSERT_NE(Entry, nullptr) << "id " << Id;
      EXPECT_EQ(Entry->Text, Text) << "id " << Id;
    }
  }
  ASSERT_TRUE(Parsed->Find(7)->FontId);
  const StringFont *Bold = Parsed->FindFont(3);
  ASSERT_NE(Bold, nullptr);
  EXPECT_EQ(Bold->FontName, u"sys");
  EXPECT_EQ(Bold->FontStyle, EFI_HII_FONT_STYLE_BOLD);

  // Written back and read again it holds the same strings.
  Bytes Encoded = EncodeStringPackage(*Parsed);
  std::optional<StringPackage> Again = ParseStringPackage(Encoded.data(), Encoded.size());
  ASSERT_TRUE(Again);
  for (EFI_STRING_ID Id = 1; Id <= 12; Id++) {
    const StringEntry *First = Parsed->Find(Id);
    const StringEntry *Second = Again->Find(Id);
    // Ids without a string must stay without one, or later strings would move to other ids.
    ASSERT_EQ(First == nullptr, Second == nullptr) << "id " << Id;
    if (First != nullptr) {
      EXPECT_EQ(First->Text, Second->Text) << "id " << Id;
      EXPECT_EQ(First->FontId, Second->FontId) << "id " << Id;
    }
  }
}

// One field of a good package corrupted at a time.
struct Corruption {
  const char *Name;
  void (*Apply)(Bytes &Package);
};

// The header is read first so that the type, which shares its four bytes with the 24-bit length,
// is kept.
void SetLength(Bytes &Package, UINT32 Length) {
  EFI_HII_PACKAGE_HEADER Header;
  std::memcpy(&Header, Package.data(), 4);
  Header.Length = Length;
  std::memcpy(Package.data(), &Header, 4);
}

// Offset of the first string block: 52, right after the language. The corruptions below count from
// here or from the start of the package.
constexpr size_t kBlocks = 46 + 6;  // "en-US" and its NUL

const Corruption kCorruptions[] = {
    {"length past the bytes", [](Bytes &P) { SetLength(P, static_cast<UINT32>(P.size() + 1)); }},
    {"length short of the end block",
     [](Bytes &P) { SetLength(P, static_cast<UINT32>(P.size() - 1)); }},
    {"header size past the package",
     [](Bytes &P) {
       // Bytes 4 to 7 hold the header size and 8 to 11 the offset of the string blocks, both low
       // byte first; this makes the header size 65535.
       P[4] = 0xFF;
       P[5] = 0xFF;
     }},
    {"header size below the language", [](Bytes &P) { P[4] = 46; }},
    {"string info before the header's end", [](Bytes &P) { P[8] = 40; }},
    {"string info past the package",
     [](Bytes &P) {
       P[8] = 0xFF;
       P[9] = 0xFF;
     }},
    {"language without its NUL", [](Bytes &P) { P[kBlocks - 1] = 'x'; }},
    {"empty language", [](Bytes &P) { P[46] = 0; }},
    {"unknown block type", [](Bytes &P) { P[kBlocks] = 0x55; }},
    {"string without its NUL",
     [](Bytes &P) {
       // Drops the end block and the two NUL bytes of "last", then puts the end block back. The
       // length is set to match, so the missing NUL is the one thing wrong.
       P.resize(P.size() - 3);
       P.push_back(0);
       SetLength(P, static_cast<UINT32>(P.size()));
     }},
    {"no end block", [](Bytes &P) { P.back() = EFI_HII_SIBT_SKIP1; }},
    {"font block whose name does not end at its length", [](Bytes &P) { P[kBlocks + 2] = 14; }},
    {"duplicate of a later id", [](Bytes &P) { P[kBlocks + 23] = 9; }},
    {"string of an unknown font", [](Bytes &P) { P[kBlocks + 26] = 9; }},
    {"extended block longer than the package", [](Bytes &P) { P[kBlocks + 33] = 0xF0; }},
    {"extended block shorter than its header", [](Bytes &P) { P[kBlocks + 33] = 1; }},
};

// The offsets used above follow from these sizes: the duplicate starts at 15 + 5 + 2 = 22, so its
// id is at 23; the text in font 0 starts at 25 with its font id at 26; the extended block starts
// at 31 with its length at 33.
Bytes GoodPackage() {
  // From kBlocks: font 0 (15 bytes), "a" (5), skip 1 (2), duplicate of 1 (3), "b" in font 0 (6),
  // an extended block of 3 bytes, "last", end.
  return StringPackageBytes("en-US", {Font(0, 16, 0, u"f"),
                                      Ucs2(u"a"),
                                      Skip1(1),
                                      Duplicate(1),
                                      Ucs2Font(0, u"b"),
                                      {EFI_HII_SIBT_EXT1, 0x66, 3},
                                      Ucs2(u"last")});
}

TEST(StringPackage, MalformedFieldsAreRefused) {
  Bytes Good = GoodPackage();
  ASSERT_TRUE(ParseStringPackage(Good.data(), Good.size()));
  for (const Corruption &Row : kCorruptions) {
    // A fresh copy for each row keeps one corruption from carrying over into the next.
    Bytes Package = Good;
    Row.Apply(Package);
    EXPECT_FALSE(ParseStringPackage(Package.data(), Package.size())) << Row.Name;
  }
}

TEST(StringPackage, ScsuTagsAndOverlongIdRunsAreRefused) {
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the "b"
  // would become part of the escape.
  Bytes Tagged = StringPackageBytes("en", {Scsu("a\x0f"
                                                "b")});
  EXPECT_FALSE(ParseStringPackage(Tagged.data(), Tagged.size()));
  // Each block skips 255 ids, so 258 of them skip 65790, more than a 16-bit string id can count.
  std::vector<Bytes> Skips(258, Bytes{EFI_HII_SIBT_SKIP2, 0xFF, 0x00});
  Bytes Overlong = StringPackageBytes("en", Skips);
  EXPECT_FALSE(ParseStringPackage(Overlong.data(), Overlong.size()));
}

TEST(PackageList, PackagesAreKeptAndWrittenBackByteForByte) {
  Bytes Strings = StringPackageBytes("en-US", {Ucs2(u"Hello")});
  Bytes Form = FormPackageBytes({0x0E, 0x84, 1, 2, 0x29, 0x02});
  // A 4-byte package header, the 16-byte GUID and 3 bytes of data.
  Bytes Guid(20 + 3, 0xAB);
  std::memcpy(Guid.data() + 4, &kListGuid, sizeof(kListGuid));
  SetHeader(Guid, EFI_HII_PACKAGE_TYPE_GUID);
  Bytes List = ListBytes(kListGuid, {Strings, Form, Guid});
  std::optional<PackageList> Parsed = ParsePackageList(List.data(), List.size());
  ASSERT_TRUE(Parsed);
  ASSERT_EQ(Parsed->Packages.size(), 3u);
  EXPECT_EQ(Parsed->Packages[0].Type, EFI_HII_PACKAGE_STRINGS);
  EXPECT_EQ(Parsed->Packages[1].Type, EFI_HII_PACKAGE_FORMS);
  EXPECT_TRUE(SameGuid(Parsed->Packages[2].Guid, kListGuid));
  EXPECT_EQ(EncodePackageList(*Parsed), List);
}

TEST(PackageList, MalformedListsAreRefused) {
  Bytes Form = FormPackageBytes({0x0E, 0x84, 1, 2, 0x29, 0x02});
  struct Row {
    const char *Name;
    Bytes List;
  };
  Bytes Good = ListBytes(kListGuid, {Form});
  ASSERT_TRUE(ParsePackageList(Good.data(), Good.size()));
  Bytes LongerThanGiven = Good;
  // Byte 16 is the low byte of the list's length, which becomes 35 for a list of 34 bytes.
  LongerThanGiven[16] += 1;
  // The low seven bits of an opcode's second byte are its length, so 0x85 claims 5 bytes where 4
  // are left. A length of 0, in the next row, would never move a reader forward.
  Bytes CutOpcode = ListBytes(kListGuid, {FormPackageBytes({0x0E, 0x85, 1, 2})});
  Bytes ZeroOpcode = ListBytes(kListGuid, {FormPackageBytes({0x0E, 0x00})});
  Bytes TypeAll = Form;
  // Byte 3 of a package header is the type, after the three bytes of length.
  TypeAll[3] = 0;
  // Has 4 bytes after its header, where the GUID needs 16.
  Bytes ShortGuid(8, 0);
  SetHeader(ShortGuid, EFI_HII_PACKAGE_TYPE_GUID);
  Bytes PackageTooLong = Form;
  PackageTooLong[0] = 0xFF;
  Bytes AfterEnd = Good;
  AfterEnd.insert(AfterEnd.end(), Form.begin(), Form.end());
  // The list's length is made to cover the added package, so that its place after the end package
  // is the reason for refusal and not a wrong length.
  UINT32 Length = static_cast<UINT32>(AfterEnd.size());
  std::memcpy(AfterEnd.data() + 16, &Length, 4);
  const Row Rows[] = {
      {"no end package", ListBytes(kListGuid, {Form}, false)},
      {"length past the bytes", LongerThanGiven},
      {"header only", Bytes(Good.begin(), Good.begin() + 20)},
      {"opcode past its package", CutOpcode},
      {"opcode of length 0", ZeroOpcode},
      {"package of type 0", ListBytes(kListGuid, {TypeAll})},
      {"GUID package without its GUID", ListBytes(kListGuid, {ShortGuid})},
      {"package longer than the list", ListBytes(kListGuid, {PackageTooLong})},
      {"packages after the end package", AfterEnd},
      {"bad string package", ListBytes(kListGuid, {StringPackageBytes("en", {Ucs2(u"x")}, false)})},
  };
  for (const Row &Each : Rows) {
    EXPECT_FALSE(ParsePackageList(Each.List.data(), Each.List.size())) << Each.Name;
  }
}

}  // namespace
