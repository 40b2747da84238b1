// map over a host volume with the names the shell's rebuild gives it (FS0: and its consistent
// name): the listing and its filters, standard-format records, defining and deleting names,
// the rebuild, and the argument errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/shell/UefiShellLevel2CommandsLib/Level2Fixture.h"

namespace kest::shell::test {
namespace {

constexpr char16_t kPath[] = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,";

class MapTest : public Level2Test {
 protected:
  MapTest() { EXPECT_EQ(Harness.Remap(), EFI_SUCCESS); }

  std::u16string Entry(const std::u16string &Name, const std::u16string &Aliases) {
    return Name + u" Alias(s):" + Aliases + u"\r\n          " + kPath;
  }
  std::u16string Shown(const std::u16string &Line, SHELL_STATUS Status = SHELL_SUCCESS) {
    EXPECT_EQ(Run(Line), Status) << std::string(Line.begin(), Line.end());
    return TakeOutput();
  }
  static bool Has(const std::u16string &Text, const std::u16string &Part) {
    return Text.find(Part) != std::u16string::npos;
  }
};

TEST_F(MapTest, ListingsAndFilters) {
  std::u16string All = Shown(u"map");
  EXPECT_EQ(All.rfind(u"Mapping table\r\n" + Entry(u"      FS0:", u"HD0a65535a1:"), 0), 0u)
      << std::string(All.begin(), All.end());

  std::u16string Verbose = Shown(u"map -v");
  EXPECT_TRUE(
      Has(Verbose,
          u"         Media Type:  HardDisk\r\n         Removable:   No\r\n         Current Dir: FS0:\\\r\n") ||
      Has(Verbose,
          u"         Media Type:  HardDisk\r\n         Removable:   No\r\n         Current Dir: FS0:\r\n"))
      << std::string(Verbose.begin(), Verbose.end());

  // The consistent name first, the standard one among the aliases.
  EXPECT_TRUE(Has(Shown(u"map -c"), Entry(u"HD0a65535a1:", u"FS0:")));
  EXPECT_TRUE(Has(Shown(u"map -f"), Entry(u"      FS0:", u"HD0a65535a1:")));

  std::u16string Sfo = Shown(u"map -sfo");
  EXPECT_EQ(Sfo.rfind(u"ShellCommand,\"map\"\r\nMappings,\"FS0:\",\"" + std::u16string(kPath), 0),
            0u);
  EXPECT_EQ(Sfo.substr(Sfo.size() - 6), u"\",\"\"\r\n");

  // One header for both types; the hard disk under hd, nothing under cd.
  std::u16string Types = Shown(u"map -t hd,cd");
  EXPECT_EQ(Types.rfind(u"Mapping table\r\n" + Entry(u"      FS0:", u"HD0a65535a1:"), 0), 0u);
  EXPECT_EQ(Types.find(u"Mapping table", 1), std::u16string::npos);
  EXPECT_TRUE(Has(Types, u"map: No mapping found.\r\n"));

  EXPECT_TRUE(Has(Shown(u"map fs0"), Entry(u"      FS0:", u"HD0a65535a1:")));
  EXPECT_TRUE(Has(Shown(u"map hd*"), Entry(u"      FS0:", u"HD0a65535a1:")));
  EXPECT_TRUE(Has(Shown(u"map fs7:"), u"map: Cannot find mapped device - 'fs7:'\r\n"));
}

TEST_F(MapTest, DefinesDeletesAndRebuilds) {
  EXPECT_TRUE(Has(Shown(u"map disk1 fs0:"), Entry(u"      FS0:", u"HD0a65535a1:;disk1:")));
  auto *Path = (EFI_DEVICE_PATH_PROTOCOL *)Harness.Shell()->GetDevicePathFromMap(u"disk1:");
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(Text(Harness.Shell()->GetMapFromDevicePath(&Path)), u"FS0:;HD0a65535a1:;disk1:");

  // Names in the lists end with ':'.
  EXPECT_EQ(Shown(u"map -d disk1", SHELL_INVALID_PARAMETER),
            u"map: Cannot find mapped device - 'disk1'\r\n");
  EXPECT_EQ(Shown(u"map -d disk1:"), u"");
  EXPECT_EQ(Harness.Shell()->GetDevicePathFromMap(u"disk1:"), nullptr);

  EXPECT_EQ(Run(u"map extra fs0:"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"map -d fs0:"), SHELL_SUCCESS);
  EXPECT_EQ(Harness.Shell()->GetDevicePathFromMap(u"fs0:"), nullptr);
  TakeOutput();
  // The rebuild gives back the standard and consistent names and forgets the defined one.
  EXPECT_TRUE(Has(Shown(u"map -r"), Entry(u"      FS0:", u"HD0a65535a1:")));
  EXPECT_EQ(Harness.Shell()->GetDevicePathFromMap(u"extra:"), nullptr);
  // Nothing new to name.
  EXPECT_TRUE(Has(Shown(u"map -u"), Entry(u"      FS0:", u"HD0a65535a1:")));
}

TEST_F(MapTest, UpdateNamesOnlyTheNewFileSystem) {
  EXPECT_EQ(Run(u"map keep fs0:"), SHELL_SUCCESS);
  std::filesystem::path Second =
      Harness.Directory().parent_path() / (Harness.Directory().filename().string() + "-new");
  std::filesystem::create_directories(Second);
  std::string Error;
  ASSERT_NE(Harness.Storage().AddVolume(Second, &Error), nullptr) << Error;
  TakeOutput();

  std::u16string Shown = this->Shown(u"map -u");
  std::filesystem::remove_all(Second);
  // The old names stay, defined one included; the new volume gets the next standard name and
  // a consistent name of its own.
  EXPECT_TRUE(Has(Shown, Entry(u"      FS0:", u"HD0a65535a1:;keep:")))
      << std::string(Shown.begin(), Shown.end());
  EXPECT_TRUE(Has(Shown, u"      FS1: Alias(s):HD0b65535a1:\r\n"))
      << std::string(Shown.begin(), Shown.end());
  EXPECT_NE(Harness.Shell()->GetDevicePathFromMap(u"fs1:"), nullptr);
}

TEST_F(MapTest, Errors) {
  const struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {u"map -d fs0: -v", SHELL_INVALID_PARAMETER, u"map: Parameters conflict.\r\n"},
      {u"map -d fs0: -r", SHELL_INVALID_PARAMETER, u"map: Parameters conflict.\r\n"},
      {u"map -d", SHELL_INVALID_PARAMETER, u"map: Too few arguments.\r\n"},
      {u"map a b c", SHELL_INVALID_PARAMETER, u"map: Too many arguments.\r\n"},
      {u"map -q", SHELL_INVALID_PARAMETER, u"map: Unknown flag - '-q'\r\n"},
      {u"map -t xy", SHELL_INVALID_PARAMETER, u"map: Invalid argument - 'xy'\r\n"},
      {u"map bad_name fs0:", SHELL_INVALID_PARAMETER, u"map: Invalid argument - 'bad_name'\r\n"},
      {u"map disk1 fff", SHELL_INVALID_PARAMETER, u"map: Invalid argument - 'fff'\r\n"},
      {u"map disk1 fs9:", SHELL_INVALID_PARAMETER, u"map: Invalid argument - 'fs9:'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Line), Case.Status) << std::u16string(Case.Line).size();
    EXPECT_EQ(TakeOutput(), Case.Output);
  }
}

}  // namespace
}  // namespace kest::shell::test
