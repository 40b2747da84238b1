// Consistent mapping names: the letter and digit encoding, hardware paths and names of device
// paths against a hardware-instance table.
#include <gtest/gtest.h>

#include "Protocol/DevicePathFromText.h"
#include "shell/lib/ConsistMapping.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/ShellHarness.h"

namespace kest::shell::test {
namespace {

// Turns device paths written as text into binary ones and checks the mapping names, hardware paths
// and orderings that the library derives from them. Path does the conversion and keeps each result
// in Paths, which the destructor frees while Harness, a member, still exists. Name goes the whole
// way for one device: it converts the device and its hardware table, asks for the name and frees
// it after copying. The tests of the encoders work on a MAPPING_INFO directly and free its text
// themselves.
class ConsistMappingTest : public testing::Test {
 protected:
  EFI_DEVICE_PATH_PROTOCOL *Path(const char16_t *Text) {
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDevicePathFromTextProtocolGuid),
                                  nullptr, &Interface),
              EFI_SUCCESS);
    auto *FromText = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(Interface);
    EFI_DEVICE_PATH_PROTOCOL *Result = FromText->ConvertTextToDevicePath(Text);
    EXPECT_NE(Result, nullptr) << Narrow(Text);
    Paths.push_back(Result);
    return Result;
  }
  std::u16string Name(const char16_t *Device, std::vector<const char16_t *> Hardware) {
    std::vector<EFI_DEVICE_PATH_PROTOCOL *> Table;
    for (const char16_t *Entry : Hardware) {
      Table.push_back(Path(Entry));
    }
    // The library finds the end of the table by this null. An entry's position is the hardware
    // index in the name.
    Table.push_back(nullptr);
    CHAR16 *Text = ConsistMappingName(Path(Device), Table.data());
    std::u16string Result = kest::shell::test::Text(Text);
    // A missing name is null and has nothing to free; its copy reads "(null)", which the last row
    // of the names test expects.
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Result;
  }
  ~ConsistMappingTest() override {
    for (auto *Entry : Paths) {
      FreePool(Entry);
    }
  }

  ShellHarness Harness{0};
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths;
};

TEST_F(ConsistMappingTest, LettersAreBaseTwentyFive) {
  // The digits run from "a" for 0 to "y" for 24, so "z" does not occur. 25 is 1*25+0, "ba"; 624 is
  // 24*25+24, "yy"; 625 needs a third digit, "baa".
  const std::pair<UINT64, const char16_t *> Cases[] = {{0, u"a"},   {24, u"y"},   {25, u"ba"},
                                                       {26, u"bb"}, {624, u"yy"}, {625, u"baa"}};
  for (const auto &[Number, Expected] : Cases) {
    // All zero means no text yet and letters first.
    MAPPING_INFO Info = {};
    ASSERT_EQ(ConsistMappingAppendLetters(&Info, Number), EFI_SUCCESS);
    EXPECT_EQ(Text(Info.Text.Str), Expected) << Number;
    FreePool(Info.Text.Str);
  }
}

TEST_F(ConsistMappingTest, NumbersAndHexTextAlternateLettersAndDigits) {
  // Each append switches between letters and digits so that neighbouring parts stay apart. 3
  // becomes "d" and 65535 stays decimal. In letters "09af-AF" gives a, j, k, p, k, p with the dash
  // dropped. In digits "0129af F" gives 0, 16, 2, 9, 10, 15, 15: the digit 1 is written 16, as a
  // bare 1 could be read as the start of 10 to 15.
  MAPPING_INFO Info = {};
  ASSERT_EQ(ConsistMappingAppendNumber(&Info, 3), EFI_SUCCESS);
  ASSERT_EQ(ConsistMappingAppendNumber(&Info, 65535), EFI_SUCCESS);
  ASSERT_EQ(ConsistMappingAppendHexText(&Info, u"09af-AF"), EFI_SUCCESS);
  ASSERT_EQ(ConsistMappingAppendHexText(&Info, u"0129af F"), EFI_SUCCESS);
  EXPECT_EQ(Text(Info.Text.Str),
            u"d65535"
            u"ajkpkp"
            u"01629101515");
  // Four appends switch the kind four times, which leads back to letters.
  EXPECT_FALSE(Info.Digital);
  FreePool(Info.Text.Str);
}

TEST_F(ConsistMappingTest, NamesOfTheExamplePaths) {
  struct Row {
    const char16_t *Device;
    std::vector<const char16_t *> Table;
    const char16_t *Name;
  };
  // After the prefix and the index the parts start with letters again. "HD1c:" is table entry 1
  // and partition 2 as "c"; "CD0c0b:" is target 2 as "c", unit 0 as a digit and boot entry 1 as
  // "b".
  const Row Cases[] = {
      // GPT partition 1 behind a SATA port, hardware index 0.
      {u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,00000000-0000-0000-0000-000000000000,0x800,0x1000)",
       {u"PciRoot(0x0)/Pci(0x1F,0x2)"},
       u"HD0a65535a1:"},
      // A partition right below a PCI device, hardware index 1, partition 2.
      {u"PciRoot(0x0)/Pci(0x3,0x0)/HD(2,MBR,0x00000000,0x800,0x1000)",
       {u"PciRoot(0x0)/Pci(0x1,0x0)", u"PciRoot(0x0)/Pci(0x3,0x0)"},
       u"HD1c:"},
      // A floppy controller.
      {u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0604,0x1)", {u"PciRoot(0x0)/Pci(0x1F,0x0)"}, u"FP0b:"},
      // A CD-ROM's boot entry on SCSI.
      {u"PciRoot(0x0)/Pci(0x4,0x0)/Scsi(0x2,0x0)/CDROM(0x1,0x0,0x0)",
       {u"PciRoot(0x0)/Pci(0x4,0x0)"},
       u"CD0c0b:"},
      // Nothing serialized: just the prefix for no media and the index.
      {u"PciRoot(0x0)/Pci(0x5,0x0)", {u"PciRoot(0x0)/Pci(0x5,0x0)"}, u"F0:"},
      // Not in the table: no name.
      {u"PciRoot(0x0)/Pci(0x6,0x0)/HD(1,MBR,0x00000000,0x800,0x1000)",
       {u"PciRoot(0x0)/Pci(0x5,0x0)"},
       u"(null)"},
  };
  for (const Row &Case : Cases) {
    EXPECT_EQ(Name(Case.Device, Case.Table), Case.Name) << Narrow(Case.Device);
  }
}

TEST_F(ConsistMappingTest, HardwarePathKeepsHardwareNodesAfterAMarkPerSkippedNode) {
  EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistMappingHardwarePath(
      Path(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/Pci(0x0,0x0)/Acpi(PNP0501,0x0)"));
  ASSERT_NE(Hardware, nullptr);
  CHAR16 *Text = ConvertDevicePathToText(Hardware, FALSE, FALSE);
  // The comma is how an end-of-instance node prints, and it stands where the Sata node was left
  // out. PciRoot is kept although it is an ACPI node; the PNP0501 node at the end is not.
  EXPECT_EQ(kest::shell::test::Text(Text), u"PciRoot(0x0)/Pci(0x1F,0x2),Pci(0x0,0x0)");
  FreePool(Text);
  FreePool(Hardware);
}

TEST_F(ConsistMappingTest, NodeComparisons) {
  EFI_DEVICE_PATH_PROTOCOL *A = Path(u"Pci(0x1,0x2)");
  EFI_DEVICE_PATH_PROTOCOL *B = Path(u"Pci(0x1,0x3)");
  EFI_DEVICE_PATH_PROTOCOL *C = Path(u"Pci(0x2,0x0)");
  EXPECT_EQ(ComparePciNodes(A, B), -1);
  // The device number decides before the function: device 2, function 0 comes after device 1,
  // function 3.
  EXPECT_EQ(ComparePciNodes(C, B), 1);
  EXPECT_EQ(ComparePciNodes(A, A), 0);
  EFI_DEVICE_PATH_PROTOCOL *X = Path(u"Acpi(PNP0A03,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Y = Path(u"Acpi(PNP0A03,0x1)");
  EXPECT_EQ(CompareAcpiNodes(X, Y), -1);
  // A null node gives -2, which cannot be mistaken for the ordering results -1, 0 and 1.
  EXPECT_EQ(CompareAcpiNodes(nullptr, Y), -2);
  // The first byte of a node is its type, 1 for hardware and 2 for ACPI, so the PCI node sorts
  // first.
  EXPECT_EQ(CompareNodesBytewise(A, X), -1);
  EXPECT_EQ(CompareNodesBytewise(B, A), 1);
}

}  // namespace
}  // namespace kest::shell::test
