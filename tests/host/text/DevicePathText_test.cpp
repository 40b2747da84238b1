// Device node and path texts in the UEFI 2.10 forms (10.6), and their parsing back: every
// node kind the shell meets, full, display-only and shortcut forms.
#include "host/text/DevicePathFromText.h"
#include "host/text/DevicePathToText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/dxe/Platform.h"
#include "host/text/DevicePathUtilities.h"
#include "host/text/TextServices.h"
#include "tests/support/Text.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kest::text::DeviceNodeText;
using kest::text::DevicePathText;
using kest::text::TextToDeviceNode;
using kest::text::TextToDevicePath;

// Hexadecimal digits, spaces ignored.
Bytes Hex(std::string_view Text) {
  // Spaces are dropped before the digits are paired, so a case may group its bytes field by field,
  // at whatever width reads best.
  Bytes Result;
  std::string Digits;
  for (char C : Text) {
    if (C != ' ') {
      Digits += C;
    }
  }
  // The bound keeps substr on whole pairs, so an odd last digit is lost without notice: "ABC"
  // gives the one byte AB. Write leading zeros out in full.
  for (size_t Index = 0; Index + 1 < Digits.size(); Index += 2) {
    Result.push_back(uint8_t(std::stoul(Digits.substr(Index, 2), nullptr, 16)));
  }
  return Result;
}

// Copies by the view's length and adds no NUL. A case that needs the terminator appends Bytes{0},
// as the BBS one does.
Bytes Ascii(std::string_view Text) { return Bytes(Text.begin(), Text.end()); }

// First is taken by value and grown, so chains such as Hex(...) + kGuid + Hex(...) leave the
// shared constants unchanged.
Bytes operator+(Bytes First, const Bytes &Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

// 12345678-9ABC-DEF0-1122-334455667788 as stored.
const Bytes kGuid = Hex("78563412 BC9A F0DE 1122 334455667788");
// The first three groups are stored low byte first: 12345678 as 78 56 34 12, 9ABC as BC 9A, DEF0
// as F0 DE. The last eight bytes are stored in the order in which they are written.
constexpr const char *kGuidText = "12345678-9ABC-DEF0-1122-334455667788";

// Builds a media file path node. The length counts the four header bytes and the UTF-16 name with
// its NUL: "\a.efi" has 6 characters, so 4 + 7 * 2 = 18 bytes, stored as 12 00.
Bytes FileNode(std::u16string_view Name) {
  size_t Length = 4 + (Name.size() + 1) * 2;
  Bytes Node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, uint8_t(Length), uint8_t(Length >> 8)};
  for (char16_t C : Name) {
    Node.push_back(uint8_t(C));
    Node.push_back(uint8_t(C >> 8));
  }
  // These two bytes are the NUL that Length has already counted; without them the node would claim
  // more bytes than it has.
  return Node + Bytes{0, 0};
}

using kest::test::Narrow;
using kest::test::Wide;

// One node and the texts it must give. Full must also parse back to exactly Node, so a node whose
// text loses something cannot be listed here.
struct NodeCase {
  const char *Kind;
  Bytes Node;
  std::string Full;
  // Empty when it is the full text.
  std::string DisplayOnly = {};
  // Follows the same rule as DisplayOnly. Because the members are filled by position, a case that
  // sets this one has to give "" for DisplayOnly first, as the VT100 vendor node does.
  std::string Shortcut = {};
};

// Every node starts with its type, its subtype and a two-byte length, low byte first, which has to
// match the bytes that follow. When a case gets or loses payload, its length must be changed with
// it.
std::vector<NodeCase> NodeCases() {
  return {
      {"PCI", Hex("0101 0600 02 1F"), "Pci(0x1F,0x2)"},
      {"controller", Hex("0105 0800 03000000"), "Ctrl(0x3)"},
      {"hardware vendor", Hex("0104 1700") + kGuid + Hex("0102AB"),
       std::string("VenHw(") + kGuidText + ",0102AB)"},
      {"PCI root", Hex("0201 0C00 D041030A 00000000"), "PciRoot(0x0)"},
      {"PCIe root", Hex("0201 0C00 D041080A 01000000"), "PcieRoot(0x1)"},
      {"serial", Hex("0201 0C00 D0410105 00000000"), "Serial(0x0)"},
      {"ACPI", Hex("0201 0C00 D0410A0C 02000000"), "Acpi(PNP0C0A,0x2)"},
      {"ACPI of a number", Hex("0201 0C00 00000000 05000000"), "Acpi(0x0,0x5)"},
      {"expanded ACPI", Hex("0202 1900 D041030A 01000000 D041080A") + Hex("414200 454600 434400"),
       "AcpiEx(PNP0A03,PNP0A08,0x1,AB,CD,EF)"},
      {"expanded ACPI by UID string",
       Hex("0202 1800 D041030A 00000000 00000000") + Hex("00 554152543000 00"),
       "AcpiExp(PNP0A03,0x0,UART0)"},
      {"ACPI address", Hex("0203 0C00 00010180 00020180"), "AcpiAdr(0x80010100,0x80010200)"},
      {"SCSI", Hex("0302 0800 0100 0200"), "Scsi(0x1,0x2)"},
      {"USB", Hex("0305 0600 01 00"), "USB(0x1,0x0)"},
      {"MAC", Hex("030B 2500 525400123456") + Bytes(26, 0) + Hex("01"), "MAC(525400123456,0x1)"},
      {"IPv4", Hex("030C 1B00 C0A80002 C0A80001 0004 5000 0600 01 C0A800FE FFFFFF00"),
       "IPv4(192.168.0.1:80,TCP,Static,192.168.0.2:1024,192.168.0.254,255.255.255.0)",
       "IPv4(192.168.0.1:80)"},
      {"IPv4 by DHCP", Hex("030C 1B00 00000000 0A000001 0000 0000 1100 00 00000000 00000000"),
       "IPv4(10.0.0.1,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)", "IPv4(10.0.0.1)"},
      {"IPv6",
       Hex("030D 3C00 FE800000000000000000000000000001 20010DB8000000000000000000000005") +
           Hex("0000 0000 1100 01 40 FE80000000000000000000000000FFFE"),
       "IPv6(2001:db8::5,UDP,StatelessAutoConfigure,fe80::1,64,fe80::fffe)", "IPv6(2001:db8::5)"},
      {"IPv6 with ports",
       Hex("030D 3C00 FE800000000000000000000000000001 20010DB8000000000000000000000005") +
           Hex("0004 5000 0600 00 40 00000000000000000000000000000000"),
       "IPv6([2001:db8::5]:80,TCP,Static,[fe80::1]:1024,64,::)", "IPv6([2001:db8::5]:80)"},
      {"VLAN", Hex("0314 0600 6400"), "Vlan(100)"},
      {"UART", Hex("030E 1300 00000000 00C2010000000000 08 01 01"), "Uart(115200,8,N,1)"},
      {"UART of defaults", Hex("030E 1300 00000000 0000000000000000 07 04 02"), "Uart(0,7,M,1.5)"},
      {"iSCSI",
       Hex("0313 2B00 0000 0210 0001000000000000 0100") + Ascii("iqn.2004-01.org.kest:disk"),
       "iSCSI(iqn.2004-01.org.kest:disk,0x1,0x0001000000000000,CRC32C,None,CHAP_UNI,TCP)"},
      {"URI", Hex("0318 1F00") + Ascii("http://192.168.0.1/boot.efi"),
       "Uri(http://192.168.0.1/boot.efi)"},
      {"SATA", Hex("0312 0A00 0000 FFFF 0000"), "Sata(0x0,0xFFFF,0x0)"},
      {"NVMe", Hex("0317 1000 01000000 7766554433221100"), "NVMe(0x1,00-11-22-33-44-55-66-77)"},
      {"messaging vendor", Hex("030A 1400 6560A6DF 19B4 D311 9A2D0090273FC14D"),
       "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)", "", "VenVt100()"},
      {"messaging vendor with data", Hex("030A 1500") + kGuid + Hex("FF"),
       std::string("VenMsg(") + kGuidText + ",FF)"},
      {"GPT partition",
       Hex("0401 2A00 01000000 0008000000000000 0000100000000000") + kGuid + Hex("02 02"),
       std::string("HD(1,GPT,") + kGuidText + ",0x800,0x100000)",
       std::string("HD(1,GPT,") + kGuidText + ")"},
      {"MBR partition",
       Hex("0401 2A00 02000000 3F00000000000000 0010000000000000 78563412") + Bytes(12, 0) +
           Hex("01 01"),
       "HD(2,MBR,0x12345678,0x3F,0x1000)", "HD(2,MBR,0x12345678)"},
      {"CD-ROM", Hex("0402 1800 01000000 2000000000000000 0008000000000000"),
       "CDROM(0x1,0x20,0x800)", "CDROM(0x1)"},
      {"media vendor", Hex("0403 1400") + kGuid, std::string("VenMedia(") + kGuidText + ")"},
      {"file path", FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI"), "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"firmware volume", Hex("0407 1400") + kGuid, std::string("Fv(") + kGuidText + ")"},
      {"firmware volume file", Hex("0406 1400") + kGuid, std::string("FvFile(") + kGuidText + ")"},
      {"virtual disk",
       Hex("0409 2600 00100000 00000000 FF1F0000 00000000 5A53AB77 FC45 4B62 5560F7B281D1F96E 0000"),
       "VirtualDisk(0x1000,0x1FFF,0)"},
      {"persistent virtual CD",
       Hex("0409 2600 00000000 01000000 FFFFFFFF 01000000 88810108 CD42 48BB 100F5387D53DED3D 0200"),
       "PersistentVirtualCD(0x100000000,0x1FFFFFFFF,2)"},
      {"RAM disk of another kind",
       Hex("0409 2600 00100000 00000000 FF1F0000 00000000") + kGuid + Hex("0100"),
       std::string("RamDisk(0x1000,0x1FFF,1,") + kGuidText + ")"},
      {"BBS", Hex("0501 1200 0200 0100") + Ascii("Boot Disk") + Bytes{0}, "BBS(HD,Boot Disk,0x1)",
       "BBS(HD,Boot Disk)"},
      {"unknown kind", Hex("017F 0600 AABB"), "Path(0x1,0x7F,AABB)"},
      // Too short for a PCI node, and a file name without its NUL: the generic form keeps them.
      {"short PCI", Hex("0101 0500 02"), "Path(0x1,0x1,02)"},
      {"file name without NUL", Hex("0404 0800 4100 4200"), "Path(0x4,0x4,41004200)"},
      {"HD with a foreign MBR type",
       Hex("0401 2A00 01000000 0008000000000000 0000100000000000") + kGuid + Hex("01 02"),
       "Path(0x4,0x1,010000000008000000000000000010000000000078563412BC9AF0DE11223344556677880102)"},
  };
}

// Runs every case through the three text forms, back through the parser, and then once more with
// the node in the middle of a path, where separators come into play.
TEST(DeviceNodeText, EachKindHasItsUefiFormsAndParsesBack) {
  for (const auto &Case : NodeCases()) {
    // This is a view of the vector's own bytes, not a copy. It holds as long as Case does, which
    // is one pass of the loop.
    const auto *Node = (const EFI_DEVICE_PATH_PROTOCOL *)Case.Node.data();
    // An empty expectation stands for the full text, so kinds with a single form are still checked
    // under both flags.
    const std::string Display = Case.DisplayOnly.empty() ? Case.Full : Case.DisplayOnly;
    const std::string Shortcut = Case.Shortcut.empty() ? Case.Full : Case.Shortcut;
    EXPECT_EQ(Narrow(DeviceNodeText(Node, false, false)), Case.Full) << Case.Kind;
    EXPECT_EQ(Narrow(DeviceNodeText(Node, true, false)), Display) << Case.Kind;
    EXPECT_EQ(Narrow(DeviceNodeText(Node, false, true)), Shortcut) << Case.Kind;
    // A refused text gives no value, which compares unequal to the bytes, so this needs no
    // separate has_value check. The display-only text is not parsed back because it can lack
    // fields: HD(2,MBR,0x12345678) has lost the start 0x3F and the size 0x1000.
    EXPECT_EQ(TextToDeviceNode(Wide(Case.Full)), Case.Node) << Case.Kind;
    EXPECT_EQ(TextToDeviceNode(Wide(Shortcut)), Case.Node) << Case.Kind << " (shortcut)";
    // Inside a path, between two other nodes.
    Bytes Path =
        Hex("0201 0C00 D041030A 00000000") + Case.Node + Hex("0101 0600 00 01") + Hex("7FFF 0400");
    auto Text = DevicePathText((const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), false, false);
    // This is an ASSERT because the next lines dereference Text; a failure ends the whole test, so
    // the cases after it are not run.
    ASSERT_TRUE(Text.has_value()) << Case.Kind;
    EXPECT_EQ(Narrow(*Text), "PciRoot(0x0)/" + Case.Full + "/Pci(0x1,0x0)") << Case.Kind;
    // The text has no sign for the end node, so the parser has to add the closing 7FFF 0400 itself
    // for the bytes to match.
    EXPECT_EQ(TextToDevicePath(*Text), Path) << Case.Kind;
  }
}

// The iSCSI driver's nodes end the name with a NUL; login options outside the defined bits
// keep the generic form.
TEST(DeviceNodeText, IscsiNodesAsTheDriverBuildsThem) {
  struct Case {
    const char *Kind;
    Bytes Node;
    const char *Text;
  };
  // The name has 25 characters. With 18 bytes before it (header 4, protocol 2, login options 2,
  // LUN 8, portal group 2) the node takes 43 bytes, 0x2B, or 0x2C when a NUL follows.
  const Bytes Name = Ascii("iqn.2026-12.org.kest:disk");
  // The login options are stored low byte first. 0008 is 0x0800, no authentication; 0010 is
  // 0x1000, CHAP_UNI; 0A00 is 0x000A, both digests CRC32C with CHAP_BI. 0020 is 0x2000, a bit the
  // text has no word for, so that node falls back to Path(...).
  const Case kCases[] = {
      {"no authentication, NUL", Hex("0313 2C00 0000 0008 0001000000000000 0100") + Name + Bytes{0},
       "iSCSI(iqn.2026-12.org.kest:disk,0x1,0x0001000000000000,None,None,None,TCP)"},
      {"one-way CHAP, NUL", Hex("0313 2C00 0000 0010 0000000000000000 0000") + Name + Bytes{0},
       "iSCSI(iqn.2026-12.org.kest:disk,0x0,0x0000000000000000,None,None,CHAP_UNI,TCP)"},
      {"mutual CHAP, digests", Hex("0313 2B00 0000 0A00 0000000000000000 0000") + Name,
       "iSCSI(iqn.2026-12.org.kest:disk,0x0,0x0000000000000000,CRC32C,CRC32C,CHAP_BI,TCP)"},
      {"a NUL inside the name",
       Hex("0313 1600 0000 0008 0000000000000000 0000") + Ascii(std::string_view("iq\0n", 4)),
       "Path(0x3,0x13,00000008000000000000000000006971006E)"},
      {"a reserved login bit", Hex("0313 1700 0000 0020 0000000000000000 0000") + Ascii("iqn.a"),
       "Path(0x3,0x13,000000200000000000000000000069716E2E61)"},
      {"only NULs for a name", Hex("0313 1400 0000 0008 0000000000000000 0000 0000"),
       "Path(0x3,0x13,00000008000000000000000000000000)"},
  };
  for (const auto &Each : kCases) {
    // Checks the table itself before the node is read, since a length larger than the vector would
    // send the reader past its end. Comparing the low length byte alone is enough while these
    // nodes stay below 256 bytes.
    ASSERT_EQ(Each.Node.size(), size_t(Each.Node[2])) << Each.Kind;
    const auto *Node = (const EFI_DEVICE_PATH_PROTOCOL *)Each.Node.data();
    EXPECT_EQ(Narrow(DeviceNodeText(Node, false, false)), Each.Text) << Each.Kind;
  }
  // The text names the node the driver's node stands for.
  auto Parsed = TextToDeviceNode(Wide(kCases[0].Text));
  // Parsed is dereferenced next, so the test has to stop here if the text was refused.
  ASSERT_TRUE(Parsed.has_value());
  // The result is one byte shorter than the node that gave the text, 0x2B against 0x2C, because
  // the closing NUL does not appear in the text. That is why such nodes cannot go into NodeCases,
  // which demands identical bytes.
  EXPECT_EQ(*Parsed, Hex("0313 2B00 0000 0008 0001000000000000 0100") + Name);
}

TEST(DeviceNodeText, OtherSpellingsParseToTheSameNode) {
  // Both texts go through the same parser, so a row proves that they agree, not which bytes they
  // give. The bytes are pinned where the second text is also in NodeCases, as Pci(0x1F,0x2) is.
  struct Case {
    const char *Text;
    const char *Same;
  };
  constexpr Case kCases[] = {
      {"Pci(31,2)", "Pci(0x1F,0x2)"},
      {"Acpi(PNP0A03,0)", "PciRoot(0x0)"},
      {"Acpi(pnp0a03,0x0)", "PciRoot(0x0)"},
      {"Path(0x1,0x1,021F)", "Pci(0x1F,0x2)"},
      {"IPv4(10.0.0.1)", "IPv4(10.0.0.1,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {"HD(1,MBR,0x1)", "HD(1,MBR,0x1,0x0,0x0)"},
      {"VenPcAnsi()", "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
      {"VenUtf8()", "VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)"},
      {"VenVt100Plus()", "VenMsg(7BAEC70B-57E0-4C76-8E87-2F9E28088343)"},
      {"Vlan(0x64)", "Vlan(100)"},
  };
  for (const auto &Row : kCases) {
    auto Node = TextToDeviceNode(Wide(Row.Text));
    // Two refused texts would compare equal below, so the first must be known to have parsed.
    ASSERT_TRUE(Node.has_value()) << Row.Text;
    EXPECT_EQ(Node, TextToDeviceNode(Wide(Row.Same))) << Row.Text;
  }
}

// Plain text such as \EFI becomes a file path node. Text that begins with a known node name must
// be refused when its arguments are wrong, not taken for a file name.
TEST(DeviceNodeText, MalformedKnownNodesAreRefused) {
  // The rows cover values too large for their field (0x100 for a PCI byte, 0x10000 for a 16-bit
  // SATA field), missing or surplus arguments, unknown words, an odd count of MAC digits and an
  // empty iSCSI name.
  constexpr const char *kCases[] = {
      "Pci(0x100,0x0)",
      "Pci(0x1)",
      "Pci(0x1,0x2,0x3)",
      "PciRoot(x)",
      "IPv4(300.0.0.1)",
      "IPv4(1.2.3.4,TCP)",
      "HD(1,XYZ,0x1)",
      "HD(1,GPT,not-a-guid)",
      "Fv(12345678)",
      "NVMe(0x1,00-11)",
      "MAC(5254001,0x1)",
      "Sata(0x10000,0x0,0x0)",
      "iSCSI(,0x1,0x0000000000000000,None,None,None,TCP)",
      "VenVt100(x)",
      "Path(0x1)",
  };
  for (const char *Text : kCases) {
    EXPECT_FALSE(TextToDeviceNode(Wide(Text)).has_value()) << Text;
    // A valid node comes first here, so the parser has to refuse the whole path and not return the
    // part it has already read.
    EXPECT_FALSE(TextToDevicePath(Wide(std::string("PciRoot(0x0)/") + Text)).has_value()) << Text;
  }
}

TEST(DevicePathText, InstancesAreSeparatedByCommasAndParsedBack) {
  // The comma after Pci(0x2,0x0) lies outside parentheses and becomes the instance end 7F01 0400,
  // while the commas within Pci(...) separate arguments. The last instance is closed by 7FFF 0400.
  const std::u16string Text = u"PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x0)/Pci(0x3,0x0)/\\a.efi";
  Bytes Expected = Hex("0201 0C00 D041030A 00000000 0101 0600 00 02 7F01 0400") +
                   Hex("0201 0C00 D041030A 00000000 0101 0600 00 03") + FileNode(u"\\a.efi") +
                   Hex("7FFF 0400");
  EXPECT_EQ(TextToDevicePath(Text), Expected);
  EXPECT_EQ(DevicePathText((const EFI_DEVICE_PATH_PROTOCOL *)Expected.data(), false, false), Text);
  // Only the end node: an empty text, and back.
  Bytes End = Hex("7FFF 0400");
  // The empty text is a value, unlike the missing value that a malformed path gives.
  EXPECT_EQ(DevicePathText((const EFI_DEVICE_PATH_PROTOCOL *)End.data(), false, false), u"");
  EXPECT_EQ(TextToDevicePath(u""), End);
  // A separator with nothing after it names no node.
  EXPECT_FALSE(TextToDevicePath(u"PciRoot(0x0)/").has_value());
  EXPECT_FALSE(TextToDevicePath(u"PciRoot(0x0),").has_value());
}

TEST(DevicePathText, AMalformedPathHasNoText) {
  // The first node states a length of 2, less than its own four-byte header, so the position of
  // the next node cannot be derived from it.
  Bytes Path = Hex("0101 0200 7FFF 0400");
  EXPECT_FALSE(
      DevicePathText((const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), false, false).has_value());
}

// The protocols as an image finds them: installed on a handle, called through the system table,
// texts and paths in pool memory that the caller frees.
TEST(TextServices, ProtocolsAnswerThroughTheBootServices) {
  kest::dxe::Platform Host;
  kest::text::TextServices Services;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Services.Install(Host, &Handle), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Bs = Host.SystemTable()->BootServices;
  // Counted after Install, so that the comparison at the end covers the conversions and not
  // whatever the installation holds.
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  // The pointers are called through below, so a failed lookup has to end the test here.
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, (VOID **)&ToText),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, (VOID **)&FromText),
            EFI_SUCCESS);

  const std::u16string Text =
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xA,0x800,0x1000)/\\EFI";
  EFI_DEVICE_PATH_PROTOCOL *Path = FromText->ConvertTextToDevicePath(Text.c_str());
  ASSERT_NE(Path, nullptr);
  CHAR16 *Back = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
  ASSERT_NE(Back, nullptr);
  EXPECT_EQ(std::u16string(Back), Text);
  // With both flags set, the partition node loses its start and size; the other nodes in this path
  // read the same in every form.
  CHAR16 *Display = ToText->ConvertDevicePathToText(Path, TRUE, TRUE);
  EXPECT_EQ(std::u16string(Display),
            u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xA)/\\EFI");
  // Path points at a whole path, but the node call reads its first node and stops there.
  CHAR16 *NodeText = ToText->ConvertDeviceNodeToText(Path, FALSE, FALSE);
  EXPECT_EQ(std::u16string(NodeText), u"PciRoot(0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Node = FromText->ConvertTextToDeviceNode(u"Pci(0x1F,0x2)");
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Bytes((UINT8 *)Node, (UINT8 *)Node + 6), Hex("0101 0600 02 1F"));

  // Null and malformed input give null through the protocol, where the C++ functions give an empty
  // optional. These calls come before the final count, so a buffer left behind by a refused text
  // would show there.
  EXPECT_EQ(ToText->ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(FromText->ConvertTextToDevicePath(nullptr), nullptr);
  EXPECT_EQ(FromText->ConvertTextToDevicePath(u"Pci(0x1"), nullptr);
  for (VOID *Buffer :
       {(VOID *)Path, (VOID *)Back, (VOID *)Display, (VOID *)NodeText, (VOID *)Node}) {
    // Success shows that the buffer came from the pool, as the protocols promise their callers.
    EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  }
  // With the five results freed, anything still counted would be a temporary that a conversion
  // kept.
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);

  // The same Install call also has to provide these two protocols. Their behaviour has tests of
  // its own, so being found is enough here.
  VOID *Collation = nullptr;
  VOID *Utilities = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &Collation),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateProtocol(&gEfiDevicePathUtilitiesProtocolGuid, nullptr, &Utilities),
            EFI_SUCCESS);
}

}  // namespace
