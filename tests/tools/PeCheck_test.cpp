// The PE32+ checker on real clang/lld images, each check shown by corrupting one field.
#include "tools/pecheck/PeCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using kest::tools::CheckUefiImage;

// EXPECT_TRUE does not leave the function, so a path that cannot be opened records a failure and
// yields an empty vector; ASSERT_TRUE would not compile here, because it returns without a value.
std::vector<uint8_t> ReadFile(const char *Path) {
  std::ifstream File(Path, std::ios::binary);
  EXPECT_TRUE(File) << Path;
  return {std::istreambuf_iterator<char>(File), {}};
}

uint32_t Read32(const std::vector<uint8_t> &Image, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, Image.data() + Offset, 4);
  return Value;
}

template <class T>
void Write(std::vector<uint8_t> &Image, size_t Offset, T Value) {
  std::memcpy(Image.data() + Offset, &Value, sizeof(T));
}

// The offset is read from the image on every call, so a case must not overwrite 0x3C before it
// uses this. The image must hold at least 0x40 bytes, as Read32 does not check.
size_t PeHeader(const std::vector<uint8_t> &Image) { return Read32(Image, 0x3C); }
// Skips the 4-byte signature and the 20-byte file header.
size_t OptionalHeader(const std::vector<uint8_t> &Image) { return PeHeader(Image) + 24; }

constexpr uint16_t kApplication = 10;

TEST(PeCheck, AcceptsAnImageFromClangAndLld) {
  EXPECT_EQ(CheckUefiImage(ReadFile(KEST_PE_FIXTURE_X64), kApplication),
            std::vector<std::string>{});
}

TEST(PeCheck, RefusesEachFaultOnItsOwn) {
  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Corrupt;
    const char *Problem;
  };
  // In PE32+ the data directories start 112 bytes into the optional header, 8 bytes each with the
  // size in the second four: 112 + 5 * 8 + 4 = 156 is the size of the base relocations, 112 + 1 *
  // 8 + 4 = 124 that of the imports.
  const Case Cases[] = {
      {"dos magic", [](auto &I) { I[0] = 'X'; }, "no MZ header"},
      {"pe signature", [](auto &I) { I[PeHeader(I)] = 'X'; }, "no PE signature"},
      {"machine", [](auto &I) { Write<uint16_t>(I, PeHeader(I) + 4, 0x14C); },
       "machine 0x14C is not x64"},
      {"subsystem", [](auto &I) { Write<uint16_t>(I, OptionalHeader(I) + 68, 11); },
       "subsystem 11 where 10 is declared"},
      {"relocations", [](auto &I) { Write<uint32_t>(I, OptionalHeader(I) + 112 + 5 * 8 + 4, 0); },
       "no base relocation directory"},
      {"imports", [](auto &I) { Write<uint32_t>(I, OptionalHeader(I) + 112 + 1 * 8 + 4, 40); },
       "has an import directory"},
      {"entry", [](auto &I) { Write<uint32_t>(I, OptionalHeader(I) + 16, 0x10); },
       "entry point 0x10 is not inside an executable section"},
      {"truncated", [](auto &I) { I.resize(PeHeader(I) + 30); }, "truncated headers"},
  };
  for (const Case &Row : Cases) {
    // A fresh copy per row keeps the faults from adding up, and comparing the whole list also
    // fails a row that draws a second complaint.
    auto Image = ReadFile(KEST_PE_FIXTURE_X64);
    Row.Corrupt(Image);
    EXPECT_EQ(CheckUefiImage(Image, kApplication), std::vector<std::string>{Row.Problem})
        << Row.Name;
  }
}

TEST(PeCheck, RefusesPe32) {
  auto Problems = CheckUefiImage(ReadFile(KEST_PE_FIXTURE_X86), kApplication);
  // The magic has to be the only complaint: a checker that went on to read PE32 fields at PE32+
  // offsets could add others.
  EXPECT_EQ(Problems, std::vector<std::string>{"optional header magic 0x10B is not PE32+"});
}

}  // namespace
