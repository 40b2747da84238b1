// pci on root bridges the test fills: the listing, the argument checks, and crafted PCI Express
// spaces explained field by field, each field checked against what `lspci -F FILE -vvv` reads
// in the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/devices/PlatformPci.h"
#include "tests/shell/UefiShellDebug1CommandsLib/Debug1Fixture.h"
#include "tests/system/CommandRun.h"

namespace kest::shell::test {
namespace {

namespace fs = std::filesystem;

// A configuration space of 4 KiB that a test writes field by field.
struct Space {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(4096, 0);
  // Stores the low byte first, as configuration space is laid out: Put(0, 0x8086, 2) writes 0x86
  // and then 0x80. The index is not checked, so At + Width must stay within the 4096 bytes.
  void Put(size_t At, uint64_t Value, int Width) {
    for (int Byte = 0; Byte < Width; Byte++) Bytes[At + Byte] = uint8_t(Value >> (8 * Byte));
  }
};

Space Header(uint16_t Vendor, uint16_t Device, uint32_t ClassCode, uint8_t HeaderType) {
  Space S;
  S.Put(0, Vendor, 2);
  S.Put(2, Device, 2);
  // Command register: memory space and bus master enabled, legacy interrupt disabled.
  S.Put(4, 0x0406, 2);
  // The three bytes from 9 are programming interface, subclass and base class. 0x0C0330 therefore
  // gives interface 30, subclass 03 and class 0C, which pci lists as a USB controller.
  S.Put(9, ClassCode, 3);
  // Bit 7 marks a multi-function device; the low bits give the header layout, 0 for an ordinary
  // function.
  S.Bytes[0x0E] = HeaderType;
  return S;
}

// A PCI Express function: the capability at 0x40 of the device/port type, then extended
// capabilities from 0x100.
Space Express(uint8_t Type, bool Slot) {
  Space S = Header(0x8086, 0x10D3, 0x020000, 0);
  S.Put(6, 0x0010, 2);  // capabilities list
  S.Bytes[0x34] = 0x40;
  // Capability id 0x10 is PCI Express. The next pointer at 0x41 stays zero, which ends the list
  // here.
  S.Bytes[0x40] = 0x10;
  // Capability version 2 in the low four bits, the port type in bits 7:4 and the slot flag in bit
  // 8. An endpoint without a slot gives 0x0002, a root port with one 0x0142.
  S.Put(0x42, 2 | (Type << 4) | (Slot ? 1u << 8 : 0), 2);
  // Device capabilities: payload code 2 is 512 bytes (128 << 2), latency code 3 is at most 512 ns
  // for L0s, and code 6 at most 64 us for L1. Bit 5 is the extended tag and bit 28 function level
  // reset.
  S.Put(0x44, 2 | (1u << 5) | (3u << 6) | (6u << 9) | (1u << 15) | (1u << 28), 4);
  // Device control: payload code 1 is 256 bytes, below the 512 the device supports, so mixing up
  // the two fields would show. Read request code 2 is 512 bytes.
  S.Put(0x48, (1u << 5) | (1u << 8) | (2u << 12), 2);
  S.Put(0x4A, 0x0001, 2);
  // Link capabilities: speed code 3 is 8 GT/s, width x4, both L0s and L1 supported, exit latency
  // codes 5 (1 to 2 us) and 2 (2 to 4 us), port number 7.
  S.Put(0x4C, 3 | (4u << 4) | (3u << 10) | (5u << 12) | (2u << 15) | (7u << 24), 4);
  // Link control: L1 entry enabled, and bit 3 sets the read completion boundary to 128 bytes.
  S.Put(0x50, 2 | (1u << 3), 2);
  S.Put(0x52, 3 | (4u << 4), 2);
  if (Slot) {
    // Slot capabilities: a power controller, hot-plug capable, power limit 25 at scale code 0
    // (times 1.0, so 25 W), and slot number 5.
    S.Put(0x54, (1u << 1) | (1u << 6) | (25u << 7) | (5u << 19), 4);
    // Slot status bit 6 reports a card in the slot; the next write sets the PME interrupt enable
    // in root control.
    S.Put(0x5A, 1u << 6, 2);
    S.Put(0x5C, 1u << 3, 2);
  }
  // Advanced error reporting, then the serial number, then an id without a decoder.
  S.Put(0x100, 0x0001 | (2u << 16) | (0x150u << 20), 4);
  // Bit 4 of the uncorrectable error status is the data link protocol error, which lspci shows as
  // DLP+.
  S.Put(0x104, 0x00000010, 4);
  // An extended header holds the id in bits 15:0, the version in 19:16 and the offset of the next
  // one in 31:20. This one is 0x16010003 and leads to 0x160.
  S.Put(0x150, 0x0003 | (1u << 16) | (0x160u << 20), 4);
  S.Put(0x154, 0x0011223344556677ull, 8);
  // The next offset is zero, which ends the extended list.
  S.Put(0x160, 0x002A | (1u << 16), 4);
  return S;
}

// A test adds functions to one or more bridges, calls Install, and only then runs pci. Pci is
// built on the fixture's host, so the commands see what was installed.
class PciTest : public Debug1Test {
 protected:
  PciTest() : Pci(Harness.Host()) {}

  devices::PciRootBridge &Bridge(uint32_t Segment = 0) {
    devices::PciRootBridge::Layout Layout;
    Layout.Segment = Segment;
    Layout.Uid = Segment;
    return Pci.AddBridge(Layout);
  }
  void Install() {
    std::string Error;
    ASSERT_TRUE(Pci.Install(&Error)) << Error;
  }
  static std::unique_ptr<devices::PciBytesFunction> Function(const Space &S) {
    return std::make_unique<devices::PciBytesFunction>(S.Bytes, false);
  }

  // What lspci reads in the space, as it would of a device at 00:02.0.
  std::string Lspci(const Space &S) {
    // The process id in the name keeps test processes that run side by side from overwriting each
    // other's dump.
    fs::path File = fs::temp_directory_path() / ("kest-lspci-" + std::to_string(getpid()) + ".txt");
    std::string Dump = "00:02.0 Crafted\n";
    for (size_t Row = 0; Row < S.Bytes.size(); Row += 16) {
      char Line[8];
      // Offsets have two digits below 0x100 and three from there on, so the row "f0:" is followed
      // by "100:", as in a dump that lspci writes itself.
      std::snprintf(Line, sizeof(Line), Row < 0x100 ? "%02zx:" : "%03zx:", Row);
      Dump += Line;
      for (size_t Byte = 0; Byte < 16; Byte++) {
        char Hex[4];
        std::snprintf(Hex, sizeof(Hex), " %02x", S.Bytes[Row + Byte]);
        Dump += Hex;
      }
      Dump += "\n";
    }
    WriteHostFile(File, Dump);
    ::kest::test::CommandRun Result =
        ::kest::test::RunCommand("lspci -F '" + File.string() + "' -vvv 2>/dev/null");
    fs::remove(File);
    EXPECT_EQ(Result.ExitCode, 0);
    return Result.Output;
  }

  devices::PlatformPci Pci;
};

// Returns the first group of the first match, so a pattern must contain a group. When nothing
// matches, it records a failure with the whole text and returns an empty string, and the test goes
// on. In the patterns, [^\n]* stays on one line while [\s\S]*? may cross lines.
std::string Capture(const std::string &Text, const std::string &Pattern) {
  std::smatch Match;
  if (!std::regex_search(Text, Match, std::regex(Pattern))) {
    ADD_FAILURE() << "lspci says no " << Pattern << " in\n" << Text;
    return "";
  }
  return Match[1].str();
}

bool Says(const std::u16string &Text, const std::string &Line) {
  return Text.find(Wide(Line)) != std::u16string::npos;
}

// One explained field: two blanks, the name and a colon padded to Width, the value.
std::string Field(size_t Width, const std::string &Name, const std::string &Value) {
  std::string Label = "  " + Name + ":";
  // Taking the larger of the two sizes keeps resize from cutting a long name. For width 36, "Slot
  // Implemented(8)" makes a label of 22 characters and gets 14 blanks.
  Label.resize(std::max(Width, Label.size()), ' ');
  return Label + Value + "\r\n";
}

// The field's line is in the text (EXPECT with the text on failure).
#define EXPECT_FIELD(Text, Width, Name, Value) \
  EXPECT_TRUE(Says(Text, Field(Width, Name, Value))) << Field(Width, Name, Value)

// Compares the whole listing exactly, so a function that should be left out would fail the test
// just as a missing one would.
TEST_F(PciTest, ListsPresentFunctionsOnly) {
  devices::PciRootBridge &Root = Bridge();
  Root.AddFunction(0, 0, 0, Function(Header(0x8086, 0x1237, 0x060000, 0)));
  // A multi-function device shows its other functions; a single-function one does not.
  Root.AddFunction(0, 1, 0, Function(Header(0x1AF4, 0x1000, 0x020000, 0x80)));
  // Shown because function 0 of this device has bit 7 set in its header type.
  Root.AddFunction(0, 1, 3, Function(Header(0x1AF4, 0x1001, 0x0C0330, 0)));
  Root.AddFunction(0, 2, 0, Function(Header(0x1234, 0x1111, 0x010802, 0)));
  // Left out of the listing: function 0 of device 2 has that bit clear.
  Root.AddFunction(0, 2, 1, Function(Header(0x1234, 0x2222, 0x010802, 0)));
  // Nothing at function 0: the device is skipped.
  Root.AddFunction(0, 3, 1, Function(Header(0x1234, 0x3333, 0x010802, 0)));
  // Base class 0x42 has no name in the listing, so both the class and the subclass come out as
  // UNDEFINED. It also shows that a bus other than 0 is scanned.
  Root.AddFunction(5, 4, 0, Function(Header(0xABCD, 0x0001, 0x420000, 0)));
  Install();
  SHELL_STATUS Status;
  EXPECT_EQ(
      Output(u"pci", &Status),
      u"   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n"
      u"    00   00   00    00 ==> Bridge Device - Host/PCI bridge\r\n"
      u"             Vendor 8086 Device 1237 Prog Interface 0\r\n"
      u"    00   00   01    00 ==> Network Controller - Ethernet controller\r\n"
      u"             Vendor 1AF4 Device 1000 Prog Interface 0\r\n"
      u"    00   00   01    03 ==> Serial Bus Controllers - USB\r\n"
      u"             Vendor 1AF4 Device 1001 Prog Interface 30\r\n"
      u"    00   00   02    00 ==> Mass Storage Controller - Non-volatile memory subsystem\r\n"
      u"             Vendor 1234 Device 1111 Prog Interface 2\r\n"
      u"    00   05   04    00 ==> UNDEFINED - UNDEFINED\r\n"
      u"             Vendor ABCD Device 0001 Prog Interface 0\r\n");
  EXPECT_EQ(Status, SHELL_SUCCESS);
}

TEST_F(PciTest, ArgumentsAreChecked) {
  // A function does exist at 0 0 0, so the rows fail because of their arguments. The numbers are
  // hexadecimal: 8 exceeds function 7, 20 is 32 and exceeds device 31, and 100 exceeds bus FF.
  Bridge().AddFunction(0, 0, 0, Function(Header(0x8086, 0x1237, 0x060000, 0)));
  Install();
  const struct {
    const char16_t *Line;
    const char16_t *Says;
    SHELL_STATUS Status;
  } Cases[] = {
      {u"pci 0", u"pci: Too few arguments.\r\n", SHELL_INVALID_PARAMETER},
      {u"pci 0 0 0 0", u"pci: Too many arguments.\r\n", SHELL_INVALID_PARAMETER},
      {u"pci 0 0 8", u"pci: Invalid argument - '8'\r\n", SHELL_INVALID_PARAMETER},
      {u"pci 0 20", u"pci: Invalid argument - '20'\r\n", SHELL_INVALID_PARAMETER},
      {u"pci 100 0", u"pci: Invalid argument - '100'\r\n", SHELL_INVALID_PARAMETER},
      {u"pci 0 0 -s zz", u"pci: Invalid parameter - 'zz'. Must be hexadecimal.\r\n",
       SHELL_INVALID_PARAMETER},
      {u"pci 0 0 -ec", u"pci: Missing argument for flag - '-ec'\r\n", SHELL_INVALID_PARAMETER},
      {u"pci 0 0 -s", u"pci: Missing argument for flag - '-s'\r\n", SHELL_INVALID_PARAMETER},
      {u"pci -q", u"pci: Unknown flag - '-q'\r\n", SHELL_INVALID_PARAMETER},
      {u"pci 0 0 -s 1", u"pci: Cannot find protocol interface for segment 1, bus 0.\r\n",
       SHELL_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    SHELL_STATUS Status;
    EXPECT_EQ(Output(Case.Line, &Status), Case.Says) << Narrow(Case.Line);
    EXPECT_EQ(Status, Case.Status) << Narrow(Case.Line);
  }
}

TEST_F(PciTest, AnEndpointIsExplainedAsLspciReadsIt) {
  // One space feeds both readers: pci gets it through the bridge and lspci through a dump file, so
  // the expected values come from a second decoder rather than from this test.
  Space S = Express(0, false);
  Bridge().AddFunction(0, 2, 0, Function(S));
  Install();
  std::string Peer = Lspci(S);
  SHELL_STATUS Status;
  std::u16string Ours = Output(u"pci 0 2 0 -i", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);

  EXPECT_TRUE(Says(Ours, "  PCI Segment 00 Bus 00 Device 02 Func 00 [EFI 0000020000]\r\n"));
  EXPECT_TRUE(Says(Ours, "Start dumping PCIex extended configuration space (0x100 - 0xFFF).\r\n"));
  // The header at 0x150 is 0x16010003, stored low byte first as 03 00 01 16, and the serial number
  // follows it.
  EXPECT_TRUE(Says(Ours, "  00000150: 03 00 01 16 77 66 55 44-33 22 11 00"));
  EXPECT_TRUE(Says(Ours, "Cap Register( 2):             0002\r\n"));
  EXPECT_FIELD(Ours, 36, "Capability Version(3:0)", "0x0002");
  EXPECT_FIELD(Ours, 36, "Device/PortType(7:4)", "PCI Express Endpoint");

  // Device capabilities and control.
  std::string Payload = Capture(Peer, "DevCap:\\s+MaxPayload (\\d+) bytes");
  EXPECT_FIELD(Ours, 44, "Max_Payload_Size Supported(2:0)", Payload + " bytes");
  std::string L0s = Capture(Peer, "DevCap:[^\\n]*Latency L0s <(\\d+)ns");
  EXPECT_FIELD(Ours, 44, "Endpoint L0s Acceptable Latency(8:6)", "Maximum of " + L0s + " ns");
  std::string L1 = Capture(Peer, "DevCap:[^\\n]*L1 <(\\d+)us");
  EXPECT_FIELD(Ours, 44, "Endpoint L1 Acceptable Latency(11:9)", "Maximum of " + L1 + " us");
  EXPECT_EQ(Capture(Peer, "DevCap:[\\s\\S]*?(ExtTag[+-])"), "ExtTag+");
  EXPECT_FIELD(Ours, 44, "Extended Tag Field Supported(5)", "8-bit Tag field supported");
  EXPECT_EQ(Capture(Peer, "DevCap:[\\s\\S]*?(FLReset[+-])"), "FLReset+");
  EXPECT_FIELD(Ours, 44, "Function Level Reset Capability(28)", "1");
  std::string Control = Capture(Peer, "DevCtl:[\\s\\S]*?MaxPayload (\\d+) bytes");
  EXPECT_FIELD(Ours, 44, "Max_Payload_Size(7:5)", Control + " bytes");
  std::string Read = Capture(Peer, "DevCtl:[\\s\\S]*?MaxReadReq (\\d+) bytes");
  EXPECT_FIELD(Ours, 44, "Max_Read_Request_Size(14:12)", Read + " bytes");

  // Link capabilities and status.
  std::string Port = Capture(Peer, "LnkCap:\\s+Port #(\\d+)");
  // The field is shown as two hex digits; the leading zero is fixed here because the port number,
  // 7, has one digit.
  EXPECT_FIELD(Ours, 54, "Port Number(31:24)", "0x0" + Port);
  std::string Speed = Capture(Peer, "LnkCap:[^\\n]*Speed (\\d+)GT/s");
  EXPECT_FIELD(Ours, 54, "Maximum Link Speed(3:0)", Speed + ".0 GT/s");
  std::string Width = Capture(Peer, "LnkCap:[^\\n]*Width (x\\d+)");
  EXPECT_FIELD(Ours, 54, "Maximum Link Width(9:4)", Width);
  EXPECT_EQ(Capture(Peer, "LnkCap:[^\\n]*ASPM (L0s L1)"), "L0s L1");
  EXPECT_FIELD(Ours, 54, "Active State Power Management Support(11:10)", "L0s and L1 Supported");
  std::string L0sExit = Capture(Peer, "Exit Latency L0s <(\\d+)us");
  // lspci gives just the upper end of the range, so the lower end is written out here. Changing
  // the latency code in Express means changing this text too.
  EXPECT_FIELD(Ours, 54, "L0s Exit Latency(14:12)", "1us to less than " + L0sExit + "us");
  // [^,]+ skips the L0s figure so that the group takes the one for L1.
  std::string L1Exit = Capture(Peer, "Exit Latency L0s [^,]+, L1 <(\\d+)us");
  EXPECT_FIELD(Ours, 54, "L1 Exit Latency(17:15)", "2us to less than " + L1Exit + "us");
  EXPECT_EQ(Capture(Peer, "LnkCtl:\\s+ASPM (\\w+) Enabled"), "L1");
  EXPECT_FIELD(Ours, 54, "Active State Power Management Control(1:0)", "L1 Entry Enabled");
  EXPECT_EQ(Capture(Peer, "LnkCtl:[^\\n]*RCB (\\d+) bytes"), "128");
  EXPECT_FIELD(Ours, 54, "Read Completion Boundary (RCB)(3)", "128 byte");
  std::string Current = Capture(Peer, "LnkSta:\\s+Speed (\\d+)GT/s");
  EXPECT_FIELD(Ours, 54, "Current Link Speed(3:0)", Current + ".0 GT/s");
  std::string Negotiated = Capture(Peer, "LnkSta:[^\\n]*Width (x\\d+)");
  EXPECT_FIELD(Ours, 54, "Negotiated Link Width(9:4)", Negotiated);
  // An endpoint stops after the boundary line, and has no slot or root registers explained.
  EXPECT_FALSE(Says(Ours, "Link Disable(4)"));
  EXPECT_FALSE(Says(Ours, "Attention Button Present(0)"));
  EXPECT_FALSE(Says(Ours, "PME Interrupt Enable(3)"));

  // Extended capabilities.
  EXPECT_EQ(Capture(Peer, "UESta:\\s+(DLP[+-])"), "DLP+");
  EXPECT_TRUE(
      Says(Ours, "  Advanced Error Reporting\r\n    UncorrectableErrorStatus       00000010\r\n"));
  std::string Serial = Capture(Peer, "Device Serial Number ([0-9a-f-]+)");
  // lspci separates the bytes with dashes. They are removed so that the two serial numbers can be
  // compared as numbers, whatever their letter case.
  Serial.erase(std::remove(Serial.begin(), Serial.end(), '-'), Serial.end());
  std::string Shown = Narrow(Ours);
  std::string Number = Capture(Shown, "  Serial Number\r\n    SerialNumber +([0-9A-F]+)\r\n");
  EXPECT_EQ(std::stoull(Number, nullptr, 16), std::stoull(Serial, nullptr, 16));
  // Confirms that lspci also finds a capability at 0x160, so the walk reached the last entry in
  // both programs.
  EXPECT_NE(Capture(Peer, "Capabilities: \\[160 (v1)\\]"), "");
  EXPECT_TRUE(
      Says(Ours, "Unknown PCIe extended capability ID (002Ah).  No interpretation available.\r\n"));
}

TEST_F(PciTest, ARootPortWithASlotGetsSlotAndRootLines) {
  // Port type 4 is a root port, and the slot flag fills in the slot and root registers as well.
  Space S = Express(4, true);
  Bridge().AddFunction(0, 2, 0, Function(S));
  Install();
  std::string Peer = Lspci(S);
  std::u16string Ours = Output(u"pci 0 2 0 -i");
  std::string Slot = Capture(Peer, "SltCap:[\\s\\S]*?Slot #(\\d+)");
  EXPECT_FIELD(Ours, 54, "Physical Slot Number(31:19)", Slot);
  // The group takes whole watts and leaves out a fraction of zeros that lspci may print.
  std::string Limit = Capture(Peer, "SltCap:[\\s\\S]*?PowerLimit ([\\d]+)(?:\\.0+)?W");
  char Hex[8];
  // lspci prints the limit in decimal and pci in hex, so 25 becomes 0x19. The two can be compared
  // directly because the scale is 1.0.
  std::snprintf(Hex, sizeof(Hex), "0x%02X", std::stoi(Limit));
  EXPECT_FIELD(Ours, 54, "Slot Power Limit Value(14:7)", Hex);
  EXPECT_FIELD(Ours, 54, "Slot Power Limit Scale(16:15)", "1.0x");
  EXPECT_EQ(Capture(Peer, "SltCap:[\\s\\S]*?(PwrCtrl[+-])"), "PwrCtrl+");
  EXPECT_FIELD(Ours, 54, "Power Controller Present(1)", "1");
  EXPECT_EQ(Capture(Peer, "SltSta:[\\s\\S]*?(PresDet[+-])"), "PresDet+");
  EXPECT_FIELD(Ours, 41, "Presence Detect State(6)", "Card Present in slot");
  EXPECT_EQ(Capture(Peer, "RootCtl:[\\s\\S]*?(PMEIntEna[+-])"), "PMEIntEna+");
  EXPECT_FIELD(Ours, 48, "PME Interrupt Enable(3)", "1");
  EXPECT_FIELD(Ours, 36, "Device/PortType(7:4)", "Root Port of PCI Express Root Complex");
  EXPECT_FIELD(Ours, 36, "Slot Implemented(8)", "1");
  // This line appears for a root port, whereas the endpoint test checks that it is absent.
  EXPECT_FIELD(Ours, 54, "Link Disable(4)", "0");
}

TEST_F(PciTest, FiltersAndBoundsOfTheExplanation) {
  Space Endpoint = Express(0, false);
  // A capability list that loops through two entries, neither of them PCI Express.
  Space Looped = Header(0x1234, 0x5678, 0x020000, 0);
  Looped.Put(6, 0x0010, 2);
  Looped.Bytes[0x34] = 0x40;
  // Entry 0x40 points to 0x50 and that one back to 0x40, so a walk that merely waits for a zero
  // pointer would never end.
  Looped.Bytes[0x40] = 0x05, Looped.Bytes[0x41] = 0x50;
  Looped.Bytes[0x50] = 0x11, Looped.Bytes[0x51] = 0x40;
  // Extended capabilities that point back at themselves, and one whose structure would run past
  // the end of the space.
  Space Cycled = Express(0, false);
  // Replaces the first extended header with one whose next offset is 0x100, its own position.
  Cycled.Put(0x100, 0x0018 | (1u << 16) | (0x100u << 20), 4);
  Space Overrun = Express(0, false);
  Overrun.Put(0x100, 0x0001 | (2u << 16) | (0xFF0u << 20), 4);
  // Only 16 bytes remain from 0xFF0 to the end of the space, too few for the error reporting
  // structure.
  Overrun.Put(0xFF0, 0x0001 | (2u << 16), 4);
  devices::PciRootBridge &Root = Bridge();
  Root.AddFunction(0, 2, 0, Function(Endpoint));
  Root.AddFunction(0, 3, 0, Function(Looped));
  Root.AddFunction(0, 4, 0, Function(Cycled));
  Root.AddFunction(0, 5, 0, Function(Overrun));
  Install();

  // -ec narrows the extended capabilities to one id, here 1 for error reporting; the serial number
  // and the unknown id must then be absent.
  std::u16string Only = Output(u"pci 0 2 0 -i -ec 1");
  EXPECT_TRUE(Says(Only, "  Advanced Error Reporting\r\n"));
  EXPECT_FALSE(Says(Only, "  Serial Number\r\n"));
  EXPECT_FALSE(Says(Only, "Unknown PCIe extended capability"));
  std::u16string Plain = Output(u"pci 0 2 0");
  // Without -i nothing is explained, so -ec has no effect and the output is the same as the plain
  // dump.
  EXPECT_EQ(Output(u"pci 0 2 0 -ec 1"), Plain);
  EXPECT_FALSE(Says(Plain, "Vendor ID("));

  SHELL_STATUS Status;
  std::u16string Conventional = Output(u"pci 0 3 0 -i", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);
  // No PCI Express capability is in the looped list, so the extended space must not be dumped
  // either.
  EXPECT_FALSE(Says(Conventional, "PCIex extended"));
  EXPECT_FALSE(Says(Conventional, "Pci Express device capability structure"));
  EXPECT_TRUE(Says(Conventional, "Class: Network Controller - Ethernet controller - \r\n"));

  std::u16string Cycle = Output(u"pci 0 4 0 -i", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);
  size_t Count = 0;
  for (size_t At = 0;
       (At = Cycle.find(u"  Latency Tolerance Reporting", At)) != std::u16string::npos; At++) {
    Count++;
  }
  // The walk ends by a limit on the number of entries: (4096 - 256) / 4 = 960, one for each
  // aligned four-byte position in the extended space.
  EXPECT_EQ(Count, 960u);
  std::u16string Past = Output(u"pci 0 5 0 -i", &Status);
  EXPECT_EQ(Status, SHELL_SUCCESS);
  size_t Aer = Past.find(u"  Advanced Error Reporting");
  ASSERT_NE(Aer, std::u16string::npos);
  // The entry at 0x100 is explained, but the one at 0xFF0 must not be, so a second heading would
  // mean that a structure was read past the end.
  EXPECT_EQ(Past.find(u"  Advanced Error Reporting", Aer + 1), std::u16string::npos);
}

}  // namespace
}  // namespace kest::shell::test
