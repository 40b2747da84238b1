// Boot option enumeration over the GPT disk and USB sticks of the boot fixture: removable
// media first, partitions never on their own, equal descriptions numbered, every Boot####
// decoded by efibootdump, and refreshes that keep, delete, re-add and heal what is stored.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/setup/boot-manager-lib/BootFixture.h"

extern const EFI_GUID gEfiCallerIdGuid = {
    0x1B2C3D4E, 0x5F60, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0x01}};

namespace kest::test {
namespace {

class Enumeration : public BootFixture {
 protected:
  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> Found;
    for (UINT16 Number : BootOrder()) {
      BM_LOAD_OPTION Option = Stored(Number);
      Found.push_back(Option.Description != nullptr ? Option.Description : u"");
      FreeOption(&Option);
    }
    return Found;
  }
  // efibootmgr's decoder on the variable's bytes.
  std::string Efibootdump(UINT16 Number) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    BmLoadOptionVariableName(Name, LoadOptionTypeBoot, Number);
    Bytes Data = Variable(Name, gEfiGlobalVariableGuid);
    std::filesystem::path File = Scratch() / ("Boot" + std::to_string(Number));
    std::ofstream(File, std::ios::binary).write((const char *)Data.data(), Data.size());
    std::string Output = Tool("efibootdump -f " + File.string());
    std::filesystem::remove(File);
    return Output.substr(Output.find(": ") + 2);
  }
  static Bytes Marker() {
    return Bytes((const UINT8 *)&gAutoBootOptionMarkerGuid,
                 (const UINT8 *)&gAutoBootOptionMarkerGuid + sizeof(EFI_GUID));
  }
};

TEST_F(Enumeration, RemovableFirstNumberedAndDecodedByEfibootdump) {
  for (int Stick = 0; Stick < 3; Stick++) {
    ASSERT_NE(AddStick(kBootImage), nullptr);
  }
  BootManagerRefreshAllBootOptions();
  EXPECT_EQ(Descriptions(),
            (std::vector<std::u16string>{u"UEFI USB Device", u"UEFI USB Device 2",
                                         u"UEFI USB Device 3", u"UEFI Hard Drive"}));
  std::vector<UINT16> Order = BootOrder();
  ASSERT_EQ(Order.size(), 4u);
  EXPECT_EQ(
      Efibootdump(Order[1]).rfind("* UEFI USB Device 2 PciRoot(0x0)/Pci(0x1d,0x0)/USB(1,0)", 0), 0u)
      << Efibootdump(Order[1]);
  EXPECT_EQ(Efibootdump(Order[3]).rfind(
                "* UEFI Hard Drive PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)", 0),
            0u)
      << Efibootdump(Order[3]);
  for (UINT16 Number : Order) {
    BM_LOAD_OPTION Option = Stored(Number);
    EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + Option.OptionalDataSize), Marker());
    EXPECT_EQ(Option.Attributes, LOAD_OPTION_ACTIVE);
    FreeOption(&Option);
  }

  // Nothing changed: nothing is rewritten.
  BootManagerRefreshAllBootOptions();
  EXPECT_EQ(BootOrder(), Order);
}

TEST_F(Enumeration, RefreshKeepsOthersOptionsAndReplacesItsOwnStaleOnes) {
  UINT16 Users = AddOption(u"Mine", FileNode(u"\\kest\\app.efi"), {});
  (void)AddOption(u"UEFI Gone", FileNode(u"\\gone"), Marker());
  BootManagerRefreshAllBootOptions();
  std::vector<UINT16> Order = BootOrder();
  ASSERT_EQ(Order.size(), 2u);
  EXPECT_EQ(Order[0], Users);
  EXPECT_EQ(Descriptions()[1], u"UEFI Hard Drive");

  // A user renamed the enumerated option: it no longer matches its device and is replaced.
  BM_LOAD_OPTION Renamed = Stored(Order[1]);
  FreePool(Renamed.Description);
  Renamed.Description = (CHAR16 *)AllocatePoolCopy(sizeof(u"Renamed"), u"Renamed");
  ASSERT_EQ(BootManagerLoadOptionToVariable(&Renamed), EFI_SUCCESS);
  FreeOption(&Renamed);
  BootManagerRefreshAllBootOptions();
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{u"Mine", u"UEFI Hard Drive"}));

  // The enumerated option boots its disk's removable-media file without load options.
  BM_LOAD_OPTION Option = Stored(BootOrder()[1]);
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  Started Seen;
  ASSERT_TRUE(ImageRecord(&Seen));
  EXPECT_TRUE(Seen.LoadOptions.empty());
  FreeOption(&Option);
}

TEST_F(Enumeration, ABrokenBoot0005HealsOutOfBootOrder) {
  UINT16 Kept = AddOption(u"Mine", FileNode(u"\\kest\\app.efi"), {});
  SetVariable(u"Boot0005", gEfiGlobalVariableGuid, {1, 0, 0, 0, 0xFF, 0xFF, 'x', 0});
  SetVariable(u"BootOrder", gEfiGlobalVariableGuid, Order({5, Kept}));
  BootManagerRefreshAllBootOptions();
  std::vector<UINT16> Now = BootOrder();
  ASSERT_EQ(Now.size(), 2u);
  EXPECT_EQ(Now[0], Kept);
  EXPECT_FALSE(VariableExists(u"Boot0005", gEfiGlobalVariableGuid));
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{u"Mine", u"UEFI Hard Drive"}));
}

TEST(BootDescriptionText, CollapsingSpaces) {
  struct {
    std::u16string In;
    std::u16string Out;
  } const Cases[] = {
      {u"  two   words  ", u"two words "},
      {u"plain", u"plain"},
      {u"   ", u""},
      {u"", u""},
  };
  for (const auto &Case : Cases) {
    std::u16string Text = Case.In;
    BmCollapseSpaces(Text.data());
    EXPECT_EQ(std::u16string(Text.c_str()), Case.Out)
        << std::string(Case.In.begin(), Case.In.end());
  }
}

}  // namespace
}  // namespace kest::test
