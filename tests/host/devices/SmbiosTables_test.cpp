// The SMBIOS tables kest installs from a dump file: bad files are one line with the reason, a
// good one is published with its address and checksums set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/devices/SmbiosBuilder.h"
#include "host/devices/SmbiosTables.h"

namespace kest::devices {
namespace {

namespace fs = std::filesystem;

// Builds small SMBIOS dumps in memory and checks both ends of their handling: refusal with an
// exact message, and publication in the UEFI configuration table. Table makes the structures, Dump
// puts an entry point in front of them, and Sum verifies checksums. Refusals go through Load with
// real paths, while the good dump goes through Take and then Install. The published entry point is
// then found by this GUID and followed to the structures.
constexpr EFI_GUID kSmbios3Guid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// One structure with a string, then type 127, which SMBIOS defines as the end of the table. No
// entry point is included here.
std::vector<uint8_t> Table() {
  SmbiosStructure System{.Type = 1, .Handle = 1};
  System.String("Maker");
  return SmbiosTableBytes({System, SmbiosStructure{.Type = 127, .Handle = 2}});
}

// Padding the entry point to 0x20 bytes fixes the file offset of the structures, so a correct
// entry point names 0x20 as the table's place.
std::vector<uint8_t> Dump(std::vector<uint8_t> Point, const std::vector<uint8_t> &Bytes) {
  Point.resize(0x20, 0);
  Point.insert(Point.end(), Bytes.begin(), Bytes.end());
  return Point;
}

// The total wraps modulo 256, and a region with a correct checksum byte comes to 0.
uint8_t Sum(const uint8_t *Bytes, size_t Size) {
  uint8_t Total = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Total = static_cast<uint8_t>(Total + Bytes[Index]);
  }
  return Total;
}

TEST(SmbiosTablesTest, BadFilesSayWhy) {
  fs::path Folder = fs::temp_directory_path() / ("kest-smbios-files-" + std::to_string(getpid()));
  fs::create_directories(Folder);
  std::vector<uint8_t> Bytes = Table();
  // An old "_DMI_" anchor alone is not enough. In cut.bin the declared length of 0x100 exceeds the
  // two short structures present. In inside.bin the table would start at offset 4, within the
  // entry point itself, and that counts as outside too.
  const struct {
    const char *Name;
    std::vector<uint8_t> Content;
    const char *Reason;
  } kCases[] = {
      {"empty.bin", {}, "no SMBIOS entry point (\"_SM_\" or \"_SM3_\") at its start"},
      {"legacy.bin",
       {'_', 'D', 'M', 'I', '_', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "no SMBIOS entry point (\"_SM_\" or \"_SM3_\") at its start"},
      {"cut.bin", Dump(SmbiosEntryPoint2(3, 0, 0x20, 0x100, 2, 0x20), Bytes),
       "the structure table lies outside the file"},
      {"inside.bin", Dump(SmbiosEntryPoint3(3, 0, 4, 0x20), Bytes),
       "the structure table lies outside the file"},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    fs::path File = Folder / Case.Name;
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char *>(Case.Content.data()),
               static_cast<std::streamsize>(Case.Content.size()));
    // A new platform and table store per row keep one refusal from influencing the next.
    dxe::Platform Host;
    SmbiosTables Tables(Host);
    std::string Error;
    EXPECT_FALSE(Tables.Load(File.string(), &Error));
    EXPECT_EQ(Error, "--smbios " + File.string() + ": " + Case.Reason);
  }
  dxe::Platform Host;
  SmbiosTables Tables(Host);
  std::string Error;
  // A directory and a missing path each get a reason of their own, distinct from the complaints
  // about content.
  EXPECT_FALSE(Tables.Load(Folder.string(), &Error));
  EXPECT_EQ(Error, "--smbios " + Folder.string() + ": is a directory, not a dump file");
  EXPECT_FALSE(Tables.Load((Folder / "missing.bin").string(), &Error));
  EXPECT_EQ(Error, "--smbios " + (Folder / "missing.bin").string() + ": No such file or directory");
  // Cleanup waits until here because the directory itself was an input above.
  fs::remove_all(Folder);
}

TEST(SmbiosTablesTest, ADumpIsPublishedWhereItsEntryPointSays) {
  std::vector<uint8_t> Bytes = Table();
  // The 3.0 maximum is larger than what the file holds: the file's bytes are what is published.
  dxe::Platform Host;
  SmbiosTables Tables(Host);
  std::string Error;
  ASSERT_TRUE(Tables.Take(Dump(SmbiosEntryPoint3(3, 2, 0x20, 0x1000), Bytes), &Error)) << Error;
  // Take accepts the dump, and Install puts it in the configuration table searched below, so this
  // order is required.
  ASSERT_EQ(Tables.Install(), EFI_SUCCESS);
  const uint8_t *Point = nullptr;
  EFI_SYSTEM_TABLE *System = Host.SystemTable();
  for (UINTN Index = 0; Index < System->NumberOfTableEntries; Index++) {
    if (std::memcmp(&System->ConfigurationTable[Index].VendorGuid, &kSmbios3Guid,
                    sizeof(EFI_GUID)) == 0) {
      Point = static_cast<const uint8_t *>(System->ConfigurationTable[Index].VendorTable);
    }
  }
  ASSERT_NE(Point, nullptr);
  // 0x18 is the length of the SMBIOS 3 entry point. Its address and size fields differ from those
  // in the dump, so the checksum has to be worked out again after they are set.
  EXPECT_EQ(Sum(Point, 0x18), 0);
  uint64_t Address = 0;
  uint32_t MaxSize = 0;
  // The address sits at offset 0x10 and the maximum size at 0x0C. Copying them out avoids any
  // demand on the alignment of Point.
  std::memcpy(&Address, Point + 0x10, 8);
  std::memcpy(&MaxSize, Point + 0x0C, 4);
  // The dump declared 0x1000, and the published value has come down to the real table size.
  EXPECT_EQ(MaxSize, Bytes.size());
  // The published address is a pointer in this process, no longer the file offset 0x20.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(Address)),
                        Bytes.data(), Bytes.size()),
            0);
}

}  // namespace
}  // namespace kest::devices
