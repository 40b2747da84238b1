// Boot option enumeration over the GPT disk and USB sticks of the boot fixture: removable
// media first, partitions never on their own, equal descriptions numbered, every Boot####
// decoded by efibootdump, and refreshes that keep, delete, re-add and heal what is stored.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Protocol/UsbIo.h"
#include "tests/setup/boot-manager-lib/BootFixture.h"

// A const object at namespace scope is visible only in its own source file by default; extern lets
// other objects link to this definition.
extern const EFI_GUID gEfiCallerIdGuid = {
    0x1B2C3D4E, 0x5F60, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0x01}};

namespace kest::test {
namespace {

class Enumeration : public BootFixture {
 protected:
  // The result follows BootOrder, so comparing it checks both the texts and their priority. Each
  // text is copied before FreeOption releases the option, and a null description counts as an
  // empty one.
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
    // The number is decimal here, so option 16 goes to the file Boot16 although its variable is
    // named in hexadecimal. The name matters only inside the scratch folder.
    std::filesystem::path File = Scratch() / ("Boot" + std::to_string(Number));
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before the tool opens it.
    std::ofstream(File, std::ios::binary).write((const char *)Data.data(), Data.size());
    std::string Output = Tool("efibootdump -f " + File.string());
    std::filesystem::remove(File);
    // What the tool prints up to the first ": " is cut off; the rest starts with the active mark
    // and the description.
    return Output.substr(Output.find(": ") + 2);
  }
  static Bytes Marker() {
    return Bytes((const UINT8 *)&gAutoBootOptionMarkerGuid,
                 (const UINT8 *)&gAutoBootOptionMarkerGuid + sizeof(EFI_GUID));
  }
};

TEST_F(Enumeration, RemovableFirstNumberedAndDecodedByEfibootdump) {
  // The fixture has already added the hard disk when the sticks arrive, so their place ahead of it
  // in the result isn't just the order of plugging in.
  for (int Stick = 0; Stick < 3; Stick++) {
    ASSERT_NE(AddStick(kBootImage), nullptr);
  }
  BootManagerRefreshAllBootOptions();
  EXPECT_EQ(Descriptions(),
            (std::vector<std::u16string>{u"UEFI USB Device", u"UEFI USB Device 2",
                                         u"UEFI USB Device 3", u"UEFI Hard Drive"}));
  std::vector<UINT16> Order = BootOrder();
  ASSERT_EQ(Order.size(), 4u);
  // efibootdump prints the marker after the path, as its bytes in text where they are printable.
  const char *const Decoded[] = {
      "* UEFI USB Device PciRoot(0x0)/Pci(0x1d,0x0)/USB(0,0)",
      "* UEFI USB Device 2 PciRoot(0x0)/Pci(0x1d,0x0)/USB(1,0)",
      "* UEFI USB Device 3 PciRoot(0x0)/Pci(0x1d,0x0)/USB(2,0)",
      "* UEFI Hard Drive PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)",
  };
  for (size_t Index = 0; Index < Order.size(); Index++) {
    std::string Text = Efibootdump(Order[Index]);
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // marker text after the path is not compared.
    EXPECT_EQ(Text.rfind(Decoded[Index], 0), 0u) << Text;
  }
  for (UINT16 Number : Order) {
    BM_LOAD_OPTION Option = Stored(Number);
    // The marker is the whole of the optional data. It tells the options made by enumeration from
    // those added by others, and a refresh may delete only the former.
    EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + Option.OptionalDataSize), Marker());
    EXPECT_EQ(Option.Attributes, LOAD_OPTION_ACTIVE);
    FreeOption(&Option);
  }

  // Nothing changed: nothing is rewritten.
  BootManagerRefreshAllBootOptions();
  EXPECT_EQ(BootOrder(), Order);
}

TEST_F(Enumeration, RefreshKeepsOthersOptionsAndReplacesItsOwnStaleOnes) {
  // This option has no marker and has to survive every refresh. The next one carries the marker
  // but names no device that enumeration finds, so the first refresh has to drop it.
  UINT16 Users = AddOption(u"Mine", FileNode(u"\\kest\\app.efi"), {});
  (void)AddOption(u"UEFI Gone", FileNode(u"\\gone"), Marker());
  BootManagerRefreshAllBootOptions();
  std::vector<UINT16> Order = BootOrder();
  // Two remain out of three candidates: the user's option, still first, and the newly added hard
  // drive.
  ASSERT_EQ(Order.size(), 2u);
  EXPECT_EQ(Order[0], Users);
  EXPECT_EQ(Descriptions()[1], u"UEFI Hard Drive");

  // A user renamed the enumerated option: it no longer matches its device and is replaced.
  BM_LOAD_OPTION Renamed = Stored(Order[1]);
  // The description belongs to the option and FreeOption releases it later, so the replacement has
  // to come from the pool as well. sizeof counts the terminator: 8 characters, 16 bytes.
  FreePool(Renamed.Description);
  Renamed.Description = (CHAR16 *)AllocatePoolCopy(sizeof(u"Renamed"), u"Renamed");
  ASSERT_EQ(BootManagerLoadOptionToVariable(&Renamed), EFI_SUCCESS);
  FreeOption(&Renamed);
  BootManagerRefreshAllBootOptions();
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{u"Mine", u"UEFI Hard Drive"}));

  // The enumerated option boots its disk's removable-media file without load options.
  BM_LOAD_OPTION Option = Stored(BootOrder()[1]);
  // The outcome is stored in Option.Status, not returned.
  BootManagerBoot(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  Started Seen;
  ASSERT_TRUE(ImageRecord(&Seen));
  // The stored option does have optional data, its marker, so an empty record shows that the
  // marker was not handed to the image.
  EXPECT_TRUE(Seen.LoadOptions.empty());
  FreeOption(&Option);
}

TEST_F(Enumeration, ABrokenBoot0005HealsOutOfBootOrder) {
  UINT16 Kept = AddOption(u"Mine", FileNode(u"\\kest\\app.efi"), {});
  // The attributes say active, but the path length of 0xFFFF runs far past the 8 bytes of the
  // variable, and the description "x" has no terminator.
  SetVariable(u"Boot0005", gEfiGlobalVariableGuid, {1, 0, 0, 0, 0xFF, 0xFF, 'x', 0});
  // The broken option stands first, so the refresh has to get past it to reach the valid one.
  SetVariable(u"BootOrder", gEfiGlobalVariableGuid, Order({5, Kept}));
  BootManagerRefreshAllBootOptions();
  std::vector<UINT16> Now = BootOrder();
  // Number 5 is gone from the order and its variable is deleted; the second entry is the hard
  // drive that the same refresh added.
  ASSERT_EQ(Now.size(), 2u);
  EXPECT_EQ(Now[0], Kept);
  EXPECT_FALSE(VariableExists(u"Boot0005", gEfiGlobalVariableGuid));
  EXPECT_EQ(Descriptions(), (std::vector<std::u16string>{u"Mine", u"UEFI Hard Drive"}));
}

// The USB I/O of a mass-storage stick: vendor 0x1234, product 0x5678, interface class 8, and
// the strings " Kest", "Stick  " and "SN0001" in English.
struct FakeUsb {
  [[nodiscard]] static EFI_STATUS EFIAPI Device(EFI_USB_IO_PROTOCOL *,
                                                EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
    *Descriptor = {};
    Descriptor->IdVendor = 0x1234;
    Descriptor->IdProduct = 0x5678;
    // These are string indexes, not texts: String answers 1, 2 and 3 with the manufacturer, the
    // product and the serial number.
    Descriptor->StrManufacturer = 1;
    Descriptor->StrProduct = 2;
    Descriptor->StrSerialNumber = 3;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Interface(EFI_USB_IO_PROTOCOL *,
                                                   EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
    *Descriptor = {};
    Descriptor->InterfaceClass = 8;
    Descriptor->InterfaceSubClass = 6;
    Descriptor->InterfaceProtocol = 0x50;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI String(EFI_USB_IO_PROTOCOL *, UINT16 Language, UINT8 Index,
                                                CHAR16 **Text) {
    static const char16_t *const Texts[] = {u" Kest", u"Stick  ", u"SN0001"};
    // Index 0 means "no string" in USB descriptors and would also read before the start of Texts,
    // so it is refused along with any language but 0x0409.
    if (Language != 0x0409 || Index < 1 || Index > 3) {
      return EFI_NOT_FOUND;
    }
    // Each call hands out a new pool copy, which the caller can free. "Stick  " has 7 characters
    // and takes 16 bytes with its terminator.
    std::u16string Chosen = Texts[Index - 1];
    *Text = (CHAR16 *)AllocatePoolCopy((Chosen.size() + 1) * 2, Chosen.c_str());
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Languages(EFI_USB_IO_PROTOCOL *, UINT16 **Table,
                                                   UINT16 *Size) {
    // The table is static because the caller receives a pointer to it, not a copy. Its size is
    // reported in bytes, so one language gives 2.
    static UINT16 English[] = {0x0409};
    *Table = English;
    *Size = sizeof(English);
    return EFI_SUCCESS;
  }
  // Only the four descriptor functions are filled in; the other members stay null and must not be
  // called.
  static EFI_USB_IO_PROTOCOL Protocol() {
    EFI_USB_IO_PROTOCOL Usb = {};
    Usb.UsbGetDeviceDescriptor = Device;
    Usb.UsbGetInterfaceDescriptor = Interface;
    Usb.UsbGetStringDescriptor = String;
    Usb.UsbGetSupportedLanguages = Languages;
    return Usb;
  }
};

TEST_F(Enumeration, UsbSticksByTheirStringsAndBootedByClassOrWwid) {
  // Both sticks share this one interface and so the same strings, which is why the second
  // description gets a " 2". The spaces around "Kest" and "Stick" have to be gone by then.
  static EFI_USB_IO_PROTOCOL Usb = FakeUsb::Protocol();
  for (int Stick = 0; Stick < 2; Stick++) {
    EFI_HANDLE Handle = AddStick(kBootImage);
    ASSERT_NE(Handle, nullptr);
    ASSERT_EQ(Firmware.Install(&Handle, gEfiUsbIoProtocolGuid, &Usb), EFI_SUCCESS);
  }
  BootManagerRefreshAllBootOptions();
  EXPECT_EQ(Descriptions(),
            (std::vector<std::u16string>{u"UEFI Kest Stick SN0001", u"UEFI Kest Stick SN0001 2",
                                         u"UEFI Hard Drive"}));
  // Vendor and product 0xFFFF, and subclass and protocol 0xFF, match anything, so class 8 alone
  // selects the sticks.
  Path Class = {
      MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0xFF, 0xFF};
  // The length of 18 is 4 bytes of header, 2 of interface number, 2 of vendor, 2 of product and 8
  // of serial number. Vendor 0x1234 is stored low byte first.
  Path Wwid = {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, 18, 0, 0, 0, 0x34, 0x12, 0x78, 0x56};
  Bytes Serial = Wide(u"0001");
  // The last two bytes are left out, so the four characters add exactly the 8 bytes that the
  // node's length allows for.
  Wwid.insert(Wwid.end(), Serial.begin(), Serial.end() - 2);
  Path OtherProduct = Class;
  // Byte 6 is the low half of the product, which becomes 0xFF11: neither the wildcard 0xFFFF nor
  // the sticks' 0x5678.
  OtherProduct[6] = 0x11;
  struct {
    const char *What;
    Path Node;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"class", Class, EFI_SUCCESS},
      {"serial number's tail", Wwid, EFI_SUCCESS},
      {"another product", OtherProduct, EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Clears the reports and the image's record, so that no case starts with what the one before
    // it left.
    Reset();
    Path OptionPath = Case.Node;
    Path File = FileNode(u"\\kest\\app.efi");
    // The nodes in the table have no end node; the file path appended here brings the one that
    // closes the option's path.
    OptionPath.insert(OptionPath.end(), File.begin(), File.end());
    BM_LOAD_OPTION Option = Temporary(OptionPath);
    BootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, Case.Expected);
    FreeOption(&Option);
  }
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
    // The text is shortened in place and the string object keeps its old size, so the check reads
    // it through c_str() up to the new terminator. Leading spaces go entirely, while trailing ones
    // shrink to one: "  two   words  " becomes "two words ".
    BmCollapseSpaces(Text.data());
    EXPECT_EQ(std::u16string(Text.c_str()), Case.Out)
        << std::string(Case.In.begin(), Case.In.end());
  }
}

}  // namespace
}  // namespace kest::test
