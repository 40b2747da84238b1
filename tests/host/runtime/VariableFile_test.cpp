// The variable file's encoding: a round trip, and a table of malformed files, each corrupting
// one field of a good one (with the checksum made right again so the field check is reached).
#include "host/runtime/VariableFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Uefi/RuntimeServices.h"
#include "host/runtime/Crc32.h"

namespace {

using kest::runtime::DecodeVariables;
using kest::runtime::EncodeVariables;
using kest::runtime::Variable;

constexpr EFI_GUID kVendor = {0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};

// One variable has data and one has none, so a zero data size is covered too. The offsets in the
// malformed table depend on the first record, so a change to it moves them.
std::vector<Variable> Sample() {
  return {
      Variable{u"Boot0000",
               kVendor,
               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
               {1, 2, 3}},
      Variable{u"Empty", kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {}},
  };
}

// The last four bytes are the CRC-32 of everything before them. Bytes has to hold at least four,
// or the size would wrap below zero.
void Reseal(std::vector<UINT8> *Bytes) {
  UINT32 Crc = kest::runtime::Crc32(Bytes->data(), Bytes->size() - 4);
  std::memcpy(Bytes->data() + Bytes->size() - 4, &Crc, 4);
}

// Overwrites four bytes in place; Offset + 4 has to lie within the file.
void Put32(std::vector<UINT8> *Bytes, size_t Offset, UINT32 Value) {
  std::memcpy(Bytes->data() + Offset, &Value, 4);
}

TEST(VariableFile, RoundTrip) {
  std::vector<Variable> Decoded;
  std::string Error;
  ASSERT_TRUE(DecodeVariables(EncodeVariables(Sample()), &Decoded, &Error)) << Error;
  ASSERT_EQ(Decoded.size(), 2u);
  EXPECT_EQ(Decoded[0].Name, u"Boot0000");
  EXPECT_EQ(Decoded[0].Data, (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(std::memcmp(&Decoded[1].Guid, &kVendor, sizeof(kVendor)), 0);
  EXPECT_EQ(Decoded[1].Attributes, Sample()[1].Attributes);
  // Decoded still holds the two variables from above, so this also shows that decoding replaces
  // the old contents.
  ASSERT_TRUE(DecodeVariables(EncodeVariables({}), &Decoded, &Error)) << Error;
  EXPECT_TRUE(Decoded.empty());
}

TEST(VariableFile, MalformedFilesAreRefused) {
  // Layout of the sample: magic 0-7, count 8-11, first record at 12: attributes 12, GUID 16,
  // name size 32, data size 36, name 40 ("Boot0000" and NUL: 18 bytes), data 58.
  struct Row {
    const char *Name;
    std::function<void(std::vector<UINT8> *)> Corrupt;
    // False where the checksum itself is the fault, and where the file is too short to reach that
    // check.
    bool Reseal;
    const char *Error;
  };
  // Three of the offsets: 56 is the name's final NUL (40 + 8 * 2), 42 its second character, and a
  // name size of 2 leaves room for the NUL alone. The data size 0xFFFFFFF0 added to offset 58
  // would wrap to 42 in 32 bits, so a bounds check done in 32-bit sums would let it through.
  const Row kRows[] = {
      {"checksum", [](auto *Bytes) { (*Bytes)[20] ^= 1; }, false, "checksum mismatch"},
      {"magic", [](auto *Bytes) { (*Bytes)[0] = 'X'; }, true, "not a variable file"},
      {"too short", [](auto *Bytes) { Bytes->resize(10); }, false, "not a variable file"},
      {"count too high", [](auto *Bytes) { Put32(Bytes, 8, 3); }, true, "malformed record"},
      {"count too low", [](auto *Bytes) { Put32(Bytes, 8, 1); }, true, "trailing bytes"},
      {"odd name size", [](auto *Bytes) { Put32(Bytes, 32, 17); }, true, "malformed record"},
      {"empty name", [](auto *Bytes) { Put32(Bytes, 32, 2); }, true, "malformed record"},
      {"name past the end", [](auto *Bytes) { Put32(Bytes, 32, 0x7FFFFFF0); }, true,
       "malformed record"},
      {"data past the end", [](auto *Bytes) { Put32(Bytes, 36, 0xFFFFFFF0); }, true,
       "malformed record"},
      {"name without its NUL", [](auto *Bytes) { (*Bytes)[56] = 'x'; }, true, "malformed record"},
      {"NUL inside the name",
       [](auto *Bytes) {
         (*Bytes)[42] = 0;
         (*Bytes)[43] = 0;
       },
       true, "malformed record"},
  };
  for (const Row &Row : kRows) {
    // Encoded afresh for each row, so no damage carries over.
    std::vector<UINT8> Bytes = EncodeVariables(Sample());
    Row.Corrupt(&Bytes);
    if (Row.Reseal) {
      Reseal(&Bytes);
    }
    std::vector<Variable> Decoded;
    std::string Error;
    EXPECT_FALSE(DecodeVariables(Bytes, &Decoded, &Error)) << Row.Name;
    EXPECT_EQ(Error, Row.Error) << Row.Name;
  }
}

}  // namespace
