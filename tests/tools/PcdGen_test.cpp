// kest-pcdgen: token lists read or refused line by line, and the images it lays out, checked
// with the reader both phases use.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "pei/pcd/DatabaseImage.h"
#include "tests/pei/pcd/TestDatabase.h"
#include "tools/pcdgen/DatabaseImage.h"

namespace kest::test {
namespace {

using pcdgen::Bytes;

TEST(PcdGen, RefusesMalformedLinesNamingThem) {
  struct Case {
    const char *List;
    const char *Reason;
  } Cases[] = {
      {"token Space A u8 1\n", "test:5: say pei or dxe before token"},
      {"pei\ntoken Space A u9 1\n", "test:6: unknown type u9"},
      {"pei\ntoken Space A u8 256\n", "test:6: value too large for its type: 256"},
      {"pei\ntoken Space A bool 2\n", "test:6: a boolean is 0 or 1"},
      {"pei\ntoken Nowhere A u8 1\n", "test:6: no guid named Nowhere"},
      {"pei\ntoken Space A u8 1\ntoken Space A u16 1\n", "test:7: token Space.A is already listed"},
      {"pei\ntoken Space A u8 1 ex=1\ntoken Space B u8 1 ex=1\n",
       "test:7: Ex token number already used in Space"},
      {"pei\ntoken Space A ptr {1} max=65536\n", "test:6: a buffer token holds 1 to 65535 bytes"},
      {"pei\ntoken Space A u32 1 string\n",
       "test:6: only buffer tokens are kept in the string table"},
      {"pei\ntoken Space A ptr \"abc\n", "test:6: unterminated quote or brace"},
      {"pei\ntoken Space A ptr abc\n", "test:6: a buffer value is \"...\", L\"...\" or {...}: abc"},
      {"pei\ntoken Space A u8 1 hii=Vendor,Setup,0\n", "test:6: the variable name is L\"...\""},
      {"pei\nsku 1 Space A 1\n", "test:6: no token Space.A above"},
      {"pei\nfrobnicate\n", "test:6: unknown or malformed directive frobnicate"},
      {"pei\ntoken Space A u8 1 ex=1\ndxe\ntoken Space B u8 1 ex=1\n",
       "test:8: Ex token number already used in Space by the PEI database"},
      // What the image cannot hold is refused, not cut or left for the firmware to trip on.
      {"pei\ntoken Space A u8 1 ex=0\n", "test:6: an Ex token number is not 0"},
      {"pei\ntoken Space A u8 1 ex=0x100000001\n",
       "test:6: an Ex token number has 32 bits: 0x100000001"},
      {"pei\ntoken Space A ptr {1} max=0x100000001\n", "test:6: max= has 32 bits: 0x100000001"},
      {"pei\ntoken Space A u8 1 vpd=0x100000000\n", "test:6: vpd= has 32 bits: 0x100000000"},
      {"pei\ntoken Space A u8 1 attributes=0x100000000\n",
       "test:6: attributes= has 32 bits: 0x100000000"},
      {"pei\nuninit 0x100000000\n", "test:6: uninit has 32 bits: 0x100000000"},
      {"pei\nskus 1\ntoken Space A u8 1\nsku 2 Space A 5\n",
       "test:8: SKU 2 is not listed by skus above"},
      {"guid Space 11111111-1111-4111-8111-000000000009\n",
       "test:5: guid Space is already defined"},
      {"pei\nuninit 0xFFE0\n",
       "the PEI database needs 0x10038 bytes for its working copy; one HOB holds 0xffe0"},
  };
  for (const Case &One : Cases) {
    try {
      // Generate has to throw. If it returns, ADD_FAILURE records the list that got through and
      // the loop goes on to the other cases.
      Generate(One.List);
      ADD_FAILURE() << "accepted: " << One.List;
    } catch (const std::runtime_error &Error) {
      EXPECT_EQ(std::string(Error.what()), One.Reason) << One.List;
    }
  }
}

// Each token has eight callback slots of 8 bytes in one HOB: 1023 tokens fit, 1024 do not.
TEST(PcdGen, ThePeiCallbackTableFitsOneHob) {
  // A token takes 8 * 8 = 64 bytes. 1023 tokens need 65472 bytes, or 0xffc0, which is within
  // 0xffe0; one more makes 65536, the 0x10000 in the message.
  for (int Count : {1023, 1024}) {
    std::string List = "pei\nnames off\n";
    for (int Index = 0; Index < Count; Index++) {
      List += "token Space T" + std::to_string(Index) + " u8 1\n";
    }
    if (Count == 1023) {
      EXPECT_NO_THROW(Generate(List));
      continue;
    }
    try {
      Generate(List);
      ADD_FAILURE() << "accepted " << Count << " tokens";
    } catch (const std::runtime_error &Error) {
      EXPECT_EQ(
          std::string(Error.what()),
          "the PEI database needs 0x10000 bytes for its callback table; one HOB holds 0xffe0");
    }
  }
}

TEST(PcdGen, ImagesOfBothPhasesAreSoundAndNumberedOverBoth) {
  // The DXE database continues the numbering of the PEI database. With 15 tokens before it, Late
  // is 16 and LateEx is 17, the number its entry in the Ex map must hold.
  pcdgen::Images Images = Generate(kPeiTokens,
                                   "dxe\n"
                                   "token Space Late u32 5\n"
                                   "token Other LateEx u16 6 ex=0x101\n");
  auto &Pei = Header(Images.Pei);
  auto &Dxe = Header(Images.Dxe);
  EXPECT_EQ(Pei.LocalTokenCount, 15);
  EXPECT_EQ(Pei.ExTokenCount, 5);
  EXPECT_EQ(Pei.UninitDataBaseSize, 16u);
  EXPECT_EQ(Pei.LengthForAllSkus, Images.Pei.size());
  // The copy the firmware works on is the database up to Length with the zeroed data behind it.
  // resize makes that shape: it drops whatever the image holds past Length and fills the added
  // bytes with zero.
  Bytes Working = Images.Pei;
  Working.resize(Pei.Length + Pei.UninitDataBaseSize);
  EXPECT_TRUE(PcdDatabaseIsSound((PCD_DB_IMAGE *)Working.data(), Working.size(), 0));
  // The last argument is how many tokens come before this database: 0 for PEI, 15 for DXE. A DXE
  // image checked against another count is refused, so images from two different builds do not
  // pass as a pair.
  EXPECT_TRUE(PcdDatabaseIsSound(&Dxe, Images.Dxe.size(), 15));
  EXPECT_FALSE(PcdDatabaseIsSound(&Dxe, Images.Dxe.size(), 0));  // built for a PEI database of 15
  EXPECT_EQ(PcdExMap(&Dxe)[0].TokenNumber, 17);

  // The token words: storage kind and datum size around the offset.
  struct {
    // Index counts from 0, while token numbers count from 1. A Size of 0 marks a buffer token,
    // whose length is kept as a pair of maximum and current size, read further down through
    // PcdSizePairOf.
    UINTN Index;
    UINT32 Kind;
    UINT32 Size;
  } Words[] = {{0, PCD_TYPE_DATA, 1}, {4, PCD_TYPE_DATA, 8},
               {5, PCD_TYPE_DATA, 0}, {6, PCD_TYPE_STRING, 0},
               {7, PCD_TYPE_HII, 2},  {8, PCD_TYPE_HII | PCD_TYPE_STRING, 0},
               {9, PCD_TYPE_VPD, 4}};
  for (auto [Index, Kind, Size] : Words) {
    UINT32 Word = PcdTokenTable(&Pei)[Index];
    EXPECT_EQ(PcdStorageKind(Word), Kind) << Index;
    EXPECT_EQ(PcdDatumSize(Word), Size) << Index;
  }
  EXPECT_NE(PcdTokenTable(&Pei)[0] & PCD_DATUM_TYPE_UINT8_BOOLEAN, 0u);
  EXPECT_EQ(PcdSizePairOf(&Pei, 5)->MaxSize, 32);
  EXPECT_EQ(PcdSizePairOf(&Pei, 5)->CurrentSize, 3);
  // Sizes are in bytes: four characters and the NUL are five of 2 bytes each.
  EXPECT_EQ(PcdSizePairOf(&Pei, 6)->CurrentSize, 10);  // L"Kest" and its NUL
}

// One field at a time made to point outside the database: the reader refuses each.
TEST(PcdGen, TheReaderRefusesEveryTableOrTokenOutsideTheDatabase) {
  // Corrupt edits a newly generated image in place, so no case sees the damage of another. Offsets
  // are worked out from the image's own header, which keeps the cases right when the token list
  // changes.
  struct Case {
    const char *Name;
    void (*Corrupt)(Bytes &);
  } Cases[] = {
      {"short header", [](Bytes &I) { I.resize(79); }},
      {"length below the header", [](Bytes &I) { Header(I).Length = 79; }},
      {"length past the copy", [](Bytes &I) { Header(I).Length = uint32_t(I.size() + 1); }},
      {"zeroed data past the copy", [](Bytes &I) { Header(I).UninitDataBaseSize = 0xFFFFFFFF; }},
      {"more Ex tokens than tokens", [](Bytes &I) { Header(I).ExTokenCount = 16; }},
      {"token table", [](Bytes &I) { Header(I).LocalTokenNumberTableOffset = 0xFFFFFFF0; }},
      {"Ex map", [](Bytes &I) { Header(I).ExMapTableOffset = Header(I).Length - 4; }},
      {"GUID table", [](Bytes &I) { Header(I).GuidTableCount = 0xFFFF; }},
      {"string table", [](Bytes &I) { Header(I).StringTableOffset = Header(I).Length + 1; }},
      {"SKU count",
       [](Bytes &I) { *(uint64_t *)(I.data() + Header(I).SkuIdTableOffset) = 1ULL << 60; }},
      {"name table", [](Bytes &I) { Header(I).PcdNameTableOffset = Header(I).Length - 8; }},
      {"datum size 3",
       [](Bytes &I) {
         ((uint32_t *)(I.data() + Header(I).LocalTokenNumberTableOffset))[1] |= 3u << 24;
       }},
      {"storage kind 0x2",
       [](Bytes &I) {
         ((uint32_t *)(I.data() + Header(I).LocalTokenNumberTableOffset))[1] |= 0x20000000;
       }},
      {"value past the end",
       [](Bytes &I) {
         // Token word 4 describes an 8-byte value. Only its offset bits are replaced, leaving kind
         // and size alone, and the new offset is 4 bytes before the end, so the value would start
         // inside the database and finish outside it.
         auto *Words = (uint32_t *)(I.data() + Header(I).LocalTokenNumberTableOffset);
         Words[4] = (Words[4] & ~PCD_DATABASE_OFFSET_MASK) | uint32_t(I.size() - 4);
       }},
      {"current size above the maximum",
       [](Bytes &I) { PcdSizePairs(&Header(I))[0].CurrentSize = 33; }},
      {"string value past the end",
       [](Bytes &I) {
         // Token word 6 is a string token. Its storage holds no text but a 32-bit offset into the
         // string table, and that offset is what gets overwritten.
         auto *Words = (uint32_t *)(I.data() + Header(I).LocalTokenNumberTableOffset);
         *(uint32_t *)(I.data() + PcdStorageOffset(Words[6])) = 0x10000;
       }},
      {"variable GUID",
       [](Bytes &I) {
         auto *Words = (uint32_t *)(I.data() + Header(I).LocalTokenNumberTableOffset);
         ((PCD_VARIABLE_HEAD *)(I.data() + PcdStorageOffset(Words[7])))->GuidTableIndex = 9;
       }},
      {"variable name unterminated",
       [](Bytes &I) {
         // StringIndex counts from the start of the string table, so this value selects the last
         // 2-byte character of the database. Making that character nonzero leaves the name with no
         // NUL before the end.
         auto *Words = (uint32_t *)(I.data() + Header(I).LocalTokenNumberTableOffset);
         ((PCD_VARIABLE_HEAD *)(I.data() + PcdStorageOffset(Words[7])))->StringIndex =
             uint32_t(Header(I).Length - Header(I).StringTableOffset - 2);
         I[Header(I).Length - 2] = 'x';
       }},
      {"variable default past the end",
       [](Bytes &I) {
         // The largest 32-bit offset: adding a size to it in 32 bits would wrap round to a small
         // number, so this also probes how the bound is calculated.
         auto *Words = (uint32_t *)(I.data() + Header(I).LocalTokenNumberTableOffset);
         ((PCD_VARIABLE_HEAD *)(I.data() + PcdStorageOffset(Words[7])))->DefaultValueOffset =
             0xFFFFFFFF;
       }},
      {"Ex entry GUID",
       [](Bytes &I) {
         ((PCD_EX_MAP_ENTRY *)(I.data() + Header(I).ExMapTableOffset))->ExGuidIndex = 9;
       }},
      {"Ex entry token 0",
       [](Bytes &I) {
         ((PCD_EX_MAP_ENTRY *)(I.data() + Header(I).ExMapTableOffset))->TokenNumber = 0;
       }},
      {"name unterminated",
       [](Bytes &I) {
         ((PCD_NAME_ENTRY *)(I.data() + Header(I).PcdNameTableOffset))->TokenNameOffset =
             uint32_t(Header(I).Length - Header(I).StringTableOffset - 1);
         // Token names have 1-byte characters, so the name starts at the very last byte, and a
         // nonzero byte there leaves no room for a terminator.
         I[Header(I).Length - 1] = 'x';
       }},
  };
  for (const Case &One : Cases) {
    Bytes Image = Generate(kPeiTokens).Pei;
    Image.resize(Header(Image).Length);
    One.Corrupt(Image);
    EXPECT_FALSE(PcdDatabaseIsSound((PCD_DB_IMAGE *)Image.data(), Image.size(), 0)) << One.Name;
  }
}

// SKU records: {SkuId, SkuIdCompared, Length} and deltas, each at a multiple of 8.
Bytes Record(uint64_t Sku, uint64_t Compared, uint32_t Length, std::vector<uint32_t> Deltas) {
  // The head is 8 + 8 + 4 = 20 bytes. Length is written as given and not worked out from the
  // deltas, so that a case can state a wrong one; an honest value is 20 plus 4 for each delta.
  Bytes Out(20, 0);
  std::memcpy(Out.data(), &Sku, 8);
  std::memcpy(Out.data() + 8, &Compared, 8);
  std::memcpy(Out.data() + 16, &Length, 4);
  for (uint32_t Delta : Deltas) {
    Out.insert(Out.end(), (uint8_t *)&Delta, (uint8_t *)&Delta + 4);
  }
  // The padding is not counted in Length. A record of 20 bytes takes up 24 and one of 28 takes up
  // 32, so a walker has to round Length up to find the next record.
  while (Out.size() % 8 != 0) {
    Out.push_back(0);
  }
  return Out;
}

TEST(PcdGen, SkuRecordsAreWalkedInsideTheirBounds) {
  // A delta has the target offset in its low 24 bits and the new byte in the top 8: 0x7F000001
  // puts 0x7F at offset 1. In 0x33000004 the offset is 4, just past a target of four bytes, so
  // that delta is dropped while 0x44000003 after it still lands at offset 3.
  struct Case {
    const char *Name;
    std::vector<Bytes> Records;
    uint64_t Sku;
    // Tells a record that was found from one that was not. An empty record applies although it
    // changes no byte, so Target alone could not show the difference. A Length below 20 has to end
    // the walk, as a step of 0 would never leave the record.
    bool Applied;
    Bytes Target;
  } Cases[] = {
      {"an empty record applies", {Record(1, 0, 20, {})}, 1, true, {0, 0, 0, 0}},
      {"the next record at a multiple of 8",
       {Record(1, 0, 20, {}), Record(2, 0, 24, {0x7F000001})},
       2,
       true,
       {0, 0x7F, 0, 0}},
      {"a record against another SKU is passed over",
       {Record(3, 1, 24, {0x11000000}), Record(3, 0, 24, {0x22000000})},
       3,
       true,
       {0x22, 0, 0, 0}},
      {"a delta outside the target is left out",
       {Record(1, 0, 28, {0x33000004, 0x44000003})},
       1,
       true,
       {0, 0, 0, 0x44}},
      {"a length below the head stops the walk",
       {Record(1, 0, 19, {}), Record(2, 0, 24, {0x55000000})},
       2,
       false,
       {0, 0, 0, 0}},
      {"a length of 0 stops the walk",
       {Record(1, 0, 0, {}), Record(2, 0, 24, {0x55000000})},
       2,
       false,
       {0, 0, 0, 0}},
      {"a length past the end stops the walk",
       {Record(2, 0, 0x1000, {0x55000000})},
       2,
       false,
       {0, 0, 0, 0}},
      {"no record", {Record(1, 0, 20, {})}, 5, false, {0, 0, 0, 0}},
  };
  for (const Case &One : Cases) {
    Bytes Records;
    for (const Bytes &R : One.Records) {
      Records.insert(Records.end(), R.begin(), R.end());
    }
    // The target starts as zeros, so a byte that is not zero afterwards was written by a delta,
    // and an untouched target shows that a refused record changed nothing.
    Bytes Target(4, 0);
    EXPECT_EQ(PcdApplySkuDeltaRecord(Records.data(), Records.data() + Records.size(), One.Sku,
                                     Target.data(), Target.size()) == TRUE,
              One.Applied)
        << One.Name;
    EXPECT_EQ(Target, One.Target) << One.Name;
  }
}

}  // namespace
}  // namespace kest::test
