// The PCI Express capability structure and the extended capabilities, explained field by
// field (PCI Express Base Specification 5.0, 7.5.3 and 7.6-7.9).
#include "shell/UefiShellDebug1CommandsLib/PciExpressExplain.h"

#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"

namespace {

// Device/port types of the capabilities register, bits 7:4.
constexpr UINT32 kEndpoint = 0;
// Values 2, 3 and 8 have no constant because no test here depends on them; kTypes in
// ExplainCapabilities still has a text for each of them.
constexpr UINT32 kLegacyEndpoint = 1;
constexpr UINT32 kRootPort = 4;
constexpr UINT32 kUpstreamPort = 5;
constexpr UINT32 kDownstreamPort = 6;
constexpr UINT32 kExpressToPciBridge = 7;
constexpr UINT32 kIntegratedEndpoint = 9;
constexpr UINT32 kEventCollector = 10;

// The last row of kRows is a 4-byte register at 0x20, so the structure ends at 0x24.
// ExplainPciExpress checks this size once, and the register reads rely on it.
constexpr UINT32 kCapabilityStructureSize = 0x24;
// Upper limit on the headers visited in one walk. The next pointers come from the device and may
// form a ring, which would otherwise keep the walk going for ever.
constexpr UINTN kMaxExtendedHeaders = PCI_EXTENDED_SIZE / 4;

// The three types with endpoint-only fields. Upstream and downstream ports, root ports, bridges
// and event collectors give FALSE.
BOOLEAN IsEndpoint(UINT32 Type) {
  return Type == kEndpoint || Type == kLegacyEndpoint || Type == kIntegratedEndpoint;
}

// Extracts bits Low to High, both inclusive, shifted down to bit 0. For example, a capabilities
// register of 0x0142 with Low 4 and High 7 gives 0x14 & 0xF = 4, a root port. A full 32-bit field
// needs its own mask because shifting 1u by 32 is undefined. High must be at least Low and at most
// 31.
UINT32 Bits(UINT32 Value, UINT32 Low, UINT32 High) {
  return (Value >> Low) & ((High - Low == 31) ? 0xFFFFFFFFu : ((1u << (High - Low + 1)) - 1));
}

// "  Name:" padded with blanks to Width characters.
VOID Label(UINTN Width, const CHAR16 *Name) {
  // The limits below keep everything inside these 80 characters: the name stops at index 76, the
  // colon takes at most that place, padding stops at 79, and the terminator then fits in the last
  // element. Only the padding depends on Width, so a name longer than Width is not cut but pushes
  // its value to the right.
  CHAR16 Text[80];
  UINTN Length = 0;
  Text[Length++] = u' ';
  Text[Length++] = u' ';
  for (const CHAR16 *Char = Name; *Char != u'\0' && Length < 76; Char++) {
    Text[Length++] = *Char;
  }
  Text[Length++] = u':';
  while (Length < Width && Length < 79) {
    Text[Length++] = u' ';
  }
  Text[Length] = u'\0';
  (VOID) ShellPrintFormatted(-1, -1, u"%s", Text);
}

// Prints one bit as 0 or 1. Bit is the position within Value, not a mask, and must be below 32.
VOID BitLine(UINTN Width, const CHAR16 *Name, UINT32 Value, UINT32 Bit) {
  Label(Width, Name);
  (VOID) ShellPrintFormatted(-1, -1, u"%E%d%N\r\n", (int)((Value >> Bit) & 1));
}

VOID TextLine(UINTN Width, const CHAR16 *Name, const CHAR16 *Text) {
  Label(Width, Name);
  (VOID) ShellPrintFormatted(-1, -1, u"%E%s%N\r\n", Text);
}

// Format must consume exactly one int, since Number is passed on as such; the caller chooses
// decimal or hex and any unit that follows.
VOID NumberLine(UINTN Width, const CHAR16 *Name, const CHAR16 *Format, UINT32 Number) {
  Label(Width, Name);
  (VOID) ShellPrintFormatted(-1, -1, Format, (int)Number);
}

// One row of a table for BitLines: a bit position and the label to print for it. The number in
// brackets in the label is plain text, so it has to be kept in step with Bit by hand.
struct BIT_NAME {
  UINT32 Bit;
  const CHAR16 *Name;
};

// Prints one line per table row, in table order. N is deduced from the array itself, so a row can
// be added to a table without changing a count anywhere.
template <UINTN N>
VOID BitLines(UINTN Width, const BIT_NAME (&Names)[N], UINT32 Value) {
  for (const BIT_NAME &Entry : Names) {
    BitLine(Width, Entry.Name, Value, Entry.Bit);
  }
}

// Payload and read request sizes share one encoding, 128 bytes shifted left by the code: 0 is 128,
// 2 is 512 and 5 is 4096. The three-bit field can also hold 6 and 7, which are printed as unknown.
VOID PayloadLine(UINTN Width, const CHAR16 *Name, UINT32 Code) {
  Label(Width, Name);
  if (Code <= 5) {
    (VOID) ShellPrintFormatted(-1, -1, u"%E%d bytes%N\r\n", (int)(128u << Code));
  } else {
    (VOID) ShellPrintFormatted(-1, -1, u"%EUnknown%N\r\n");
  }
}

// Indexed directly by a two-bit field, without a range check, so the table must keep four entries.
constexpr const CHAR16 *kScales[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
constexpr const CHAR16 *kSpeeds[] = {u"Reserved", u"2.5 GT/s",  u"5.0 GT/s",
                                     u"8.0 GT/s", u"16.0 GT/s", u"32.0 GT/s"};

// The speed field is four bits wide but the table has six entries; codes 6 to 15 fall back to
// entry 0, "Reserved". A new speed needs both a table entry and a higher limit here.
const CHAR16 *SpeedText(UINT32 Code) { return Code < 6 ? kSpeeds[Code] : kSpeeds[0]; }

// ---- The capability structure's registers ----

constexpr UINTN kCapabilitiesWidth = 36;
// The widths are the columns at which values start, one per register group, so that the values
// under one heading line up. The count includes the two leading blanks and the colon that Label
// adds.
constexpr UINTN kDeviceWidth = 44;
constexpr UINTN kRetryWidth = 42;
constexpr UINTN kLinkWidth = 54;
constexpr UINTN kSlotStatusWidth = 41;
constexpr UINTN kRootWidth = 48;

// Type is bits 7:4 of the same Value, already extracted by the caller, because the other explain
// functions need it too and do not see this register.
VOID ExplainCapabilities(UINT32 Value, UINT32 Type) {
  // Indexed by the device/port type. It must reach kEventCollector, the highest index that the
  // range check below lets through; types 11 to 15 get the fallback text.
  constexpr const CHAR16 *kTypes[] = {u"PCI Express Endpoint",
                                      u"Legacy PCI Express Endpoint",
                                      u"Unknown Type",
                                      u"Unknonw Type",
                                      u"Root Port of PCI Express Root Complex",
                                      u"Upstream Port of PCI Express Switch",
                                      u"Downstream Port of PCI Express Switch",
                                      u"PCI Express to PCI/PCI-X Bridge",
                                      u"PCI/PCI-X to PCI Express Bridge",
                                      u"Root Complex Integrated Endpoint",
                                      u"Root Complex Event Collector"};
  NumberLine(kCapabilitiesWidth, u"Capability Version(3:0)", u"%E0x%04x%N\r\n", Bits(Value, 0, 3));
  TextLine(kCapabilitiesWidth, u"Device/PortType(7:4)",
           Type <= kEventCollector ? kTypes[Type] : u"Unknown Type");
  // Only these two types can have a slot below them. GroupApplies tests the same types and the
  // same bit before it lets the slot registers be decoded.
  if (Type == kRootPort || Type == kDownstreamPort) {
    BitLine(kCapabilitiesWidth, u"Slot Implemented(8)", Value, 8);
  }
  NumberLine(kCapabilitiesWidth, u"Interrupt Message Number(13:9)", u"%E0x%05x%N\r\n",
             Bits(Value, 9, 13));
}

// Decodes the fields in bit order. Some have a meaning only for certain device types and are left
// out for the others, so the number of lines printed depends on Type.
VOID ExplainDeviceCapabilities(UINT32 Value, UINT32 Type) {
  PayloadLine(kDeviceWidth, u"Max_Payload_Size Supported(2:0)", Bits(Value, 0, 2));
  NumberLine(kDeviceWidth, u"Phantom Functions Supported(4:3)", u"%E%d%N\r\n", Bits(Value, 3, 4));
  NumberLine(kDeviceWidth, u"Extended Tag Field Supported(5)",
             u"%E%d-bit Tag field supported%N\r\n", (Value & (1u << 5)) != 0 ? 8 : 5);
  if (IsEndpoint(Type)) {
    // Three-bit code with a change of unit: 0 to 3 are 64 ns doubled each time, up to 512 ns, and
    // 4 to 6 are 1, 2 and 4 us. For example, code 5 gives 1 << (5 - 4) = 2 us. Code 7 means no
    // limit.
    UINT32 L0s = Bits(Value, 6, 8);
    Label(kDeviceWidth, u"Endpoint L0s Acceptable Latency(8:6)");
    if (L0s <= 3) {
      (VOID) ShellPrintFormatted(-1, -1, u"%EMaximum of %d ns%N\r\n", (int)(64u << L0s));
    } else if (L0s <= 6) {
      (VOID) ShellPrintFormatted(-1, -1, u"%EMaximum of %d us%N\r\n", (int)(1u << (L0s - 4)));
    } else {
      (VOID) ShellPrintFormatted(-1, -1, u"%ENo limit%N\r\n");
    }
    // Unlike the L0s code, this one is in microseconds throughout: 0 is 1 us and 6 is 64 us, with
    // 7 again meaning no limit.
    UINT32 L1 = Bits(Value, 9, 11);
    Label(kDeviceWidth, u"Endpoint L1 Acceptable Latency(11:9)");
    if (L1 <= 6) {
      (VOID) ShellPrintFormatted(-1, -1, u"%EMaximum of %d us%N\r\n", (int)(1u << L1));
    } else {
      (VOID) ShellPrintFormatted(-1, -1, u"%ENo limit%N\r\n");
    }
  }
  BitLine(kDeviceWidth, u"Role-based Error Reporting(15)", Value, 15);
  // The captured power limit is shown for upstream ports and the function level reset bit for
  // endpoints. No type is in both groups, so at most one branch prints.
  if (Type == kUpstreamPort) {
    NumberLine(kDeviceWidth, u"Captured Slot Power Limit Value(25:18)", u"%E0x%02x%N\r\n",
               Bits(Value, 18, 25));
    TextLine(kDeviceWidth, u"Captured Slot Power Limit Scale(27:26)", kScales[Bits(Value, 26, 27)]);
  } else if (IsEndpoint(Type)) {
    BitLine(kDeviceWidth, u"Function Level Reset Capability(28)", Value, 28);
  }
}

// The single-bit names are split into two tables so that the payload size, bits 7:5, can be
// printed between them and the output stays in bit order.
VOID ExplainDeviceControl(UINT32 Value, UINT32 Type) {
  constexpr BIT_NAME kLow[] = {{0, u"Correctable Error Reporting Enable(0)"},
                               {1, u"Non-Fatal Error Reporting Enable(1)"},
                               {2, u"Fatal Error Reporting Enable(2)"},
                               {3, u"Unsupported Request Reporting Enable(3)"},
                               {4, u"Enable Relaxed Ordering(4)"}};
  constexpr BIT_NAME kHigh[] = {{8, u"Extended Tag Field Enable(8)"},
                                {9, u"Phantom Functions Enable(9)"},
                                {10, u"Auxiliary (AUX) Power PM Enable(10)"},
                                {11, u"Enable No Snoop(11)"}};
  BitLines(kDeviceWidth, kLow, Value);
  PayloadLine(kDeviceWidth, u"Max_Payload_Size(7:5)", Bits(Value, 5, 7));
  BitLines(kDeviceWidth, kHigh, Value);
  PayloadLine(kDeviceWidth, u"Max_Read_Request_Size(14:12)", Bits(Value, 12, 14));
  // Bit 15 is labelled as a retry enable only for a PCI Express to PCI bridge; for other types
  // nothing is printed for it. This line has its own, slightly narrower column.
  if (Type == kExpressToPciBridge) {
    BitLine(kRetryWidth, u"Bridge Configuration Retry Enable(15)", Value, 15);
  }
}

// The unnamed second parameter is unused here. It is kept because kRows stores every explain
// function under one pointer type; the same holds for the other functions that leave it unnamed.
VOID ExplainDeviceStatus(UINT32 Value, UINT32) {
  constexpr BIT_NAME kNames[] = {
      {0, u"Correctable Error Detected(0)"}, {1, u"Non-Fatal Error Detected(1)"},
      {2, u"Fatal Error Detected(2)"},       {3, u"Unsupported Request Detected(3)"},
      {4, u"AUX Power Detected(4)"},         {5, u"Transactions Pending(5)"}};
  BitLines(kDeviceWidth, kNames, Value);
}

VOID ExplainLinkCapabilities(UINT32 Value, UINT32) {
  // The three tables are indexed by raw fields without a check, so their lengths must match the
  // field widths: four entries for two bits, eight for three. "Not" is completed to "Not
  // Supported" by the format below.
  constexpr const CHAR16 *kAspm[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
  constexpr const CHAR16 *kL0s[] = {u"Less than 64ns",
                                    u"64ns to less than 128ns",
                                    u"128ns to less than 256ns",
                                    u"256ns to less than 512ns",
                                    u"512ns to less than 1us",
                                    u"1us to less than 2us",
                                    u"2us-4us",
                                    u"More than 4us"};
  constexpr const CHAR16 *kL1[] = {u"Less than 1us",
                                   u"1us to less than 2us",
                                   u"2us to less than 4us",
                                   u"4us to less than 8us",
                                   u"8us to less than 16us",
                                   u"16us to less than 32us",
                                   u"32us-64us",
                                   u"More than 64us"};
  constexpr BIT_NAME kBits[] = {{18, u"Clock Power Management(18)"},
                                {19, u"Surprise Down Error Reporting Capable(19)"},
                                {20, u"Data Link Layer Link Active Reporting Capable(20)"},
                                {21, u"Link Bandwidth Notification Capability(21)"}};
  TextLine(kLinkWidth, u"Maximum Link Speed(3:0)", SpeedText(Bits(Value, 0, 3)));
  NumberLine(kLinkWidth, u"Maximum Link Width(9:4)", u"%Ex%d%N\r\n", Bits(Value, 4, 9));
  Label(kLinkWidth, u"Active State Power Management Support(11:10)");
  (VOID) ShellPrintFormatted(-1, -1, u"%E%s Supported%N\r\n", kAspm[Bits(Value, 10, 11)]);
  TextLine(kLinkWidth, u"L0s Exit Latency(14:12)", kL0s[Bits(Value, 12, 14)]);
  TextLine(kLinkWidth, u"L1 Exit Latency(17:15)", kL1[Bits(Value, 15, 17)]);
  BitLines(kLinkWidth, kBits, Value);
  // Bits(Value, 24, 31) is the top byte of the register; bits 22 and 23 are not printed.
  NumberLine(kLinkWidth, u"Port Number(31:24)", u"%E0x%02x%N\r\n", Bits(Value, 24, 31));
}

// Which lines appear depends on Type, as some control bits are not shown for every kind of port or
// endpoint.
VOID ExplainLinkControl(UINT32 Value, UINT32 Type) {
  constexpr const CHAR16 *kAspm[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                     u"L0s and L1 Entry Enabled"};
  constexpr BIT_NAME kBits[] = {{6, u"Common Clock Configuration(6)"},
                                {7, u"Extended Synch(7)"},
                                {8, u"Enable Clock Power Management(8)"},
                                {9, u"Hardware Autonomous Width Disable(9)"},
                                {10, u"Link Bandwidth Management Interrupt Enable(10)"},
                                {11, u"Link Autonomous Bandwidth Interrupt Enable(11)"}};
  TextLine(kLinkWidth, u"Active State Power Management Control(1:0)", kAspm[Bits(Value, 0, 1)]);
  if (Type != kUpstreamPort && Type != kDownstreamPort) {
    // The bit selects between two sizes and is not a count: clear is 64 bytes, set is 128.
    NumberLine(kLinkWidth, u"Read Completion Boundary (RCB)(3)", u"%E%d byte%N\r\n",
               (Value & (1u << 3)) != 0 ? 128 : 64);
  }
  if (IsEndpoint(Type)) {
    return;
  }
  if (Type != kUpstreamPort && Type != kExpressToPciBridge) {
    BitLine(kLinkWidth, u"Link Disable(4)", Value, 4);
  }
  BitLines(kLinkWidth, kBits, Value);
}

// Uses the same column and speed table as the link capabilities, so the negotiated speed and width
// can be compared by eye with the maximum values printed earlier.
VOID ExplainLinkStatus(UINT32 Value, UINT32) {
  constexpr BIT_NAME kBits[] = {{11, u"Link Training(11)"},
                                {12, u"Slot Clock Configuration(12)"},
                                {13, u"Data Link Layer Link Active(13)"},
                                {14, u"Link Bandwidth Management Status(14)"},
                                {15, u"Link Autonomous Bandwidth Status(15)"}};
  TextLine(kLinkWidth, u"Current Link Speed(3:0)", SpeedText(Bits(Value, 0, 3)));
  NumberLine(kLinkWidth, u"Negotiated Link Width(9:4)", u"%Ex%d%N\r\n", Bits(Value, 4, 9));
  BitLines(kLinkWidth, kBits, Value);
}

// Reached only when GroupApplies has found a root or downstream port with its slot bit set. The
// power limit and its scale lie between the two runs of single bits, hence the two tables.
VOID ExplainSlotCapabilities(UINT32 Value, UINT32) {
  constexpr BIT_NAME kLow[] = {
      {0, u"Attention Button Present(0)"}, {1, u"Power Controller Present(1)"},
      {2, u"MRL Sensor Present(2)"},       {3, u"Attention Indicator Present(3)"},
      {4, u"Power Indicator Present(4)"},  {5, u"Hot-Plug Surprise(5)"},
      {6, u"Hot-Plug Capable(6)"}};
  constexpr BIT_NAME kHigh[] = {{17, u"Electromechanical Interlock Present(17)"},
                                {18, u"No Command Completed Support(18)"}};
  BitLines(kLinkWidth, kLow, Value);
  NumberLine(kLinkWidth, u"Slot Power Limit Value(14:7)", u"%E0x%02x%N\r\n", Bits(Value, 7, 14));
  // The scale is a multiplier for the value on the line before: a value of 0x19 (25) with scale
  // code 1, "0.1x", stands for 2.5 W.
  TextLine(kLinkWidth, u"Slot Power Limit Scale(16:15)", kScales[Bits(Value, 15, 16)]);
  BitLines(kLinkWidth, kHigh, Value);
  NumberLine(kLinkWidth, u"Physical Slot Number(31:19)", u"%E%d%N\r\n", Bits(Value, 19, 31));
}

VOID ExplainSlotControl(UINT32 Value, UINT32) {
  // Shared by the attention and power indicators, whose two-bit fields use the same codes; 0 is
  // not a valid setting and is shown as reserved.
  constexpr const CHAR16 *kIndicator[] = {u"Reserved", u"On", u"Blink", u"Off"};
  constexpr BIT_NAME kLow[] = {
      {0, u"Attention Button Pressed Enable(0)"},    {1, u"Power Fault Detected Enable(1)"},
      {2, u"MRL Sensor Changed Enable(2)"},          {3, u"Presence Detect Changed Enable(3)"},
      {4, u"Command Completed Interrupt Enable(4)"}, {5, u"Hot-Plug Interrupt Enable(5)"}};
  constexpr BIT_NAME kHigh[] = {{11, u"Electromechanical Interlock Control(11)"},
                                {12, u"Data Link Layer State Changed Enable(12)"}};
  BitLines(kLinkWidth, kLow, Value);
  TextLine(kLinkWidth, u"Attention Indicator Control(7:6)", kIndicator[Bits(Value, 6, 7)]);
  TextLine(kLinkWidth, u"Power Indicator Control(9:8)", kIndicator[Bits(Value, 8, 9)]);
  // The sense is inverted: a set bit turns the slot's power off and a clear bit turns it on, which
  // is why this bit is not printed through BitLine.
  Label(kLinkWidth, u"Power Controller Control(10)");
  (VOID)
      ShellPrintFormatted(-1, -1, u"%EPower %s%N\r\n", (Value & (1u << 10)) != 0 ? u"Off" : u"On");
  BitLines(kLinkWidth, kHigh, Value);
}

VOID ExplainSlotStatus(UINT32 Value, UINT32) {
  constexpr BIT_NAME kLow[] = {{0, u"Attention Button Pressed(0)"},
                               {1, u"Power Fault Detected(1)"},
                               {2, u"MRL Sensor Changed(2)"},
                               {3, u"Presence Detect Changed(3)"},
                               {4, u"Command Completed(4)"}};
  BitLines(kSlotStatusWidth, kLow, Value);
  // Bits 5, 6 and 7 report a state rather than an event, so they are printed as words instead of 0
  // or 1.
  Label(kSlotStatusWidth, u"MRL Sensor State(5)");
  (VOID) ShellPrintFormatted(-1, -1, u"%EMRL %s%N\r\n",
                             (Value & (1u << 5)) != 0 ? u" Opened" : u" Closed");
  Label(kSlotStatusWidth, u"Presence Detect State(6)");
  (VOID) ShellPrintFormatted(
      -1, -1, (Value & (1u << 6)) != 0 ? u"%ECard Present in slot%N\r\n" : u"%ESlot Empty%N\r\n");
  Label(kSlotStatusWidth, u"Electromechanical Interlock Status(7)");
  (VOID) ShellPrintFormatted(-1, -1, u"%EElectromechanical Interlock %s%N\r\n",
                             (Value & (1u << 7)) != 0 ? u"Engaged" : u"Disengaged");
  BitLine(kSlotStatusWidth, u"Data Link Layer State Changed(8)", Value, 8);
}

VOID ExplainRootControl(UINT32 Value, UINT32) {
  constexpr BIT_NAME kNames[] = {{0, u"System Error on Correctable Error Enable(0)"},
                                 {1, u"System Error on Non-Fatal Error Enable(1)"},
                                 {2, u"System Error on Fatal Error Enable(2)"},
                                 {3, u"PME Interrupt Enable(3)"},
                                 {4, u"CRS Software Visibility Enable(4)"}};
  BitLines(kRootWidth, kNames, Value);
}

VOID ExplainRootCapabilities(UINT32 Value, UINT32) {
  BitLine(kRootWidth, u"CRS Software Visibility(0)", Value, 0);
}

// The only root register read as four bytes: the requester ID fills the low 16 bits, so the two
// PME flags lie above them at bits 16 and 17.
VOID ExplainRootStatus(UINT32 Value, UINT32) {
  NumberLine(kRootWidth, u"PME Requester ID(15:0)", u"%E0x%04x%N\r\n", Bits(Value, 0, 15));
  BitLine(kRootWidth, u"PME Status(16)", Value, 16);
  BitLine(kRootWidth, u"PME Pending(17)", Value, 17);
}

// Tells GroupApplies under which condition a register is decoded. Common and Device rows are
// decoded for every type.
enum class PCIE_GROUP : UINT8 { Common, Device, Link, Slot, Root };

// One register of the capability structure: where it is, how wide it is and how to decode it.
// Message is the line that shows the raw value.
struct PCIE_EXPLAIN_ENTRY {
  EFI_STRING_ID Message;
  // Relative to the start of the capability structure, not to configuration space. Offset + Width
  // must stay within kCapabilityStructureSize, as nothing checks each row.
  UINT8 Offset;
  UINT8 Width;  // bytes
  // May be nullptr, in which case only the raw value is printed.
  VOID (*Explain)(UINT32 Value, UINT32 Type);
  PCIE_GROUP Group;
};

// Printed from top to bottom, in order of offset. A register is added by adding a row; if it lies
// beyond 0x24, kCapabilityStructureSize has to grow as well.
constexpr PCIE_EXPLAIN_ENTRY kRows[] = {
    {STR_PCIEX_CAPABILITY_CAPID, 0x00, 1, nullptr, PCIE_GROUP::Common},
    {STR_PCIEX_NEXTCAP_PTR, 0x01, 1, nullptr, PCIE_GROUP::Common},
    {STR_PCIEX_CAP_REGISTER, 0x02, 2, ExplainCapabilities, PCIE_GROUP::Common},
    {STR_PCIEX_DEVICE_CAP, 0x04, 4, ExplainDeviceCapabilities, PCIE_GROUP::Device},
    {STR_PCIEX_DEVICE_CONTROL, 0x08, 2, ExplainDeviceControl, PCIE_GROUP::Device},
    {STR_PCIEX_DEVICE_STATUS, 0x0A, 2, ExplainDeviceStatus, PCIE_GROUP::Device},
    {STR_PCIEX_LINK_CAPABILITIES, 0x0C, 4, ExplainLinkCapabilities, PCIE_GROUP::Link},
    {STR_PCIEX_LINK_CONTROL, 0x10, 2, ExplainLinkControl, PCIE_GROUP::Link},
    {STR_PCIEX_LINK_STATUS, 0x12, 2, ExplainLinkStatus, PCIE_GROUP::Link},
    {STR_PCIEX_SLOT_CAPABILITIES, 0x14, 4, ExplainSlotCapabilities, PCIE_GROUP::Slot},
    {STR_PCIEX_SLOT_CONTROL, 0x18, 2, ExplainSlotControl, PCIE_GROUP::Slot},
    {STR_PCIEX_SLOT_STATUS, 0x1A, 2, ExplainSlotStatus, PCIE_GROUP::Slot},
    {STR_PCIEX_ROOT_CONTROL, 0x1C, 2, ExplainRootControl, PCIE_GROUP::Root},
    {STR_PCIEX_RSVDP, 0x1E, 2, ExplainRootCapabilities, PCIE_GROUP::Root},
    {STR_PCIEX_ROOT_STATUS, 0x20, 4, ExplainRootStatus, PCIE_GROUP::Root},
};

// Any width other than 1 or 2 is read as four bytes. The unaligned reads are used because the
// buffer is a plain byte array. Narrow values are zero-extended, so the bits above the register
// are 0.
UINT32 ReadWidth(const UINT8 *At, UINT8 Width) {
  return Width == 1 ? *At : Width == 2 ? UnalignedRead16(At) : UnalignedRead32(At);
}

// Decides on decoding only; the caller prints the raw value of a register either way.
BOOLEAN GroupApplies(PCIE_GROUP Group, UINT32 Type, UINT32 Capabilities) {
  switch (Group) {
    case PCIE_GROUP::Link:
      // These two types sit inside the root complex and have no link of their own, so their link
      // registers carry no meaning.
      return Type != kIntegratedEndpoint && Type != kEventCollector;
    case PCIE_GROUP::Slot:
      // Both conditions are needed: a root port without bit 8, Slot Implemented, has no slot to
      // describe.
      return (Type == kRootPort || Type == kDownstreamPort) && (Capabilities & (1u << 8)) != 0;
    case PCIE_GROUP::Root:
      return Type == kRootPort;
    default:
      return TRUE;
  }
}

// ---- Extended capabilities ----

// One extended capability at Offset (in configuration space); its bytes are Extended +
// Offset - 0x100.
struct EXTENDED_CAPABILITY {
  // Points into the caller's buffer and owns nothing; it is valid only as long as that buffer.
  const UINT8 *Bytes;
  UINT32 Offset;
  UINT32 Room;  // bytes from Offset to 0x1000

  // The accessors take offsets relative to the capability and give 0 for a read that would pass
  // the end of extended space. For example, at offset 0xFF8 Room is 8, so U32(4) is read but
  // U32(8) gives 0. Code that uses Bytes directly does not have this check.
  UINT8 U8(UINT32 At) const { return At < Room ? Bytes[At] : 0; }
  UINT16 U16(UINT32 At) const { return At + 2 <= Room ? UnalignedRead16(Bytes + At) : 0; }
  UINT32 U32(UINT32 At) const { return At + 4 <= Room ? UnalignedRead32(Bytes + At) : 0; }
  UINT64 U64(UINT32 At) const { return At + 8 <= Room ? UnalignedRead64(Bytes + At) : 0; }
};

// The size of the structure, or 0 for an id without a decoder.
UINT32 StructureSize(const EXTENDED_CAPABILITY &Cap, UINT16 Id, UINT32 LinkWidth) {
  // Several sizes depend on fields of the capability itself, read through the bounded accessors,
  // so this may run before the size is known to fit. The caller compares the result with Room. An
  // id added here also needs a case in ExplainExtended, or only its hex dump appears.
  switch (Id) {
    case 1:
      return 0x48;
    case 2:
    case 8:
      return 0x1C + 12 * Bits(Cap.U32(4), 0, 2);
    case 3:
      return 0x0C;
    case 4:
      return 0x10;
    case 5:
      return 0x0C + 4 * Bits(Cap.U32(4), 8, 15);
    case 6:
      return 0x0C;
    case 7:
      return 8;
    case 10:
      return 0x14;
    case 11:
      // The length is the device's own figure, taken from bits 31:20 of the dword at 4. Only the
      // caller's comparison with Room limits it.
      return Bits(Cap.U32(4), 20, 31);
    case 13:
      // Bit 5 announces a vector of 32 bytes after the first 8, and 8 + 32 = 0x28. ExplainExtended
      // tests the same bit before it prints those bytes.
      return (Cap.U16(4) & (1u << 5)) != 0 ? 0x28 : 8;
    case 14:
      return 8;
    case 18:
      return 0x30;
    case 21:
      return 8 * Bits(Cap.U8(8), 5, 7);
    case 22:
      return 0x10 + Bits(Cap.U32(4), 0, 3);
    case 23:
      return 0x0C + 2 * Bits(Cap.U32(4), 16, 26);
    case 24:
      return 8;
    case 25:
      // Two bytes for each lane after a fixed part of 0x0C. The lane count is not stored in this
      // capability, so it is passed in from the link capabilities register; a x16 link gives 0x0C
      // + 32 = 0x2C.
      return 0x0C + 2 * LinkWidth;
    default:
      return 0;
  }
}

// Prints the fields of one capability. Size must be the result of StructureSize and must already
// have been found to fit in Room, since the hex dumps below read Cap.Bytes without the accessors'
// check.
VOID ExplainExtended(const EXTENDED_CAPABILITY &Cap, UINT16 Id, UINT32 Size, UINT32 LinkWidth) {
  switch (Id) {
    case 1:
      Debug1Say(STR_PCI_EXT_CAP_AER, (int)Cap.U32(0x04), (int)Cap.U32(0x08), (int)Cap.U32(0x0C),
                (int)Cap.U32(0x10), (int)Cap.U32(0x14), (int)Cap.U32(0x18), (int)Cap.U32(0x1C),
                (int)Cap.U32(0x20), (int)Cap.U32(0x24), (int)Cap.U32(0x28), (int)Cap.U32(0x2C),
                (int)Cap.U32(0x30), (int)Cap.U16(0x34), (int)Cap.U16(0x36), (int)Cap.U32(0x38),
                (int)Cap.U32(0x3C), (int)Cap.U32(0x40), (int)Cap.U32(0x44));
      break;
    case 2:
    case 8: {
      UINT32 Count = Bits(Cap.U32(4), 0, 2);
      Debug1Say(STR_PCI_EXT_CAP_VC_BASE, (int)Count, (int)Bits(Cap.U32(4), 3, 31),
                (int)Bits(Cap.U32(8), 0, 23), (int)Bits(Cap.U32(8), 24, 31), (int)Cap.U16(0x0C),
                (int)Cap.U16(0x0E));
      for (UINT32 Item = 1; Item <= Count; Item++) {
        UINT32 At = 12 * (Item - 1);
        Debug1Say(STR_PCI_EXT_CAP_VC_ITEM, (int)Item, (int)Bits(Cap.U32(0x10 + At), 0, 23),
                  (int)Bits(Cap.U32(0x10 + At), 24, 31), (int)Cap.U32(0x14 + At),
                  (int)Cap.U16(0x1A + At));
      }
      break;
    }
    case 3:
      // Passed as a full 64-bit value; the (int) cast used for the narrower fields would drop its
      // upper half.
      Debug1Say(STR_PCI_EXT_CAP_SN, Cap.U64(4));
      break;
    case 4:
      Debug1Say(STR_PCI_EXT_CAP_POWER, (int)Cap.U8(4), (int)Cap.U32(8), (int)(Cap.U8(0x0C) & 1));
      break;
    case 5: {
      Debug1Say(STR_PCI_EXT_CAP_LINK_DECLAR, (int)Cap.U32(4));
      UINT32 Entries = Bits(Cap.U32(4), 8, 15);
      for (UINT32 Entry = 1; Entry <= Entries; Entry++) {
        Debug1Say(STR_PCI_EXT_CAP_LINK_DECLAR_2, (int)Entry, (int)Cap.U32(0x0C + 4 * (Entry - 1)));
      }
      break;
    }
    case 6:
      Debug1Say(STR_PCI_EXT_CAP_LINK_CONTROL, (int)Cap.U32(4), (int)Cap.U16(8), (int)Cap.U16(0x0A));
      break;
    case 7:
      Debug1Say(STR_PCI_EXT_CAP_ECEA, (int)Cap.U32(4));
      break;
    case 10:
      Debug1Say(STR_PCI_EXT_CAP_RCRB, (int)Cap.U16(4), (int)Cap.U16(6), (int)Cap.U32(8),
                (int)Cap.U32(0x0C));
      break;
    case 11:
      Debug1Say(STR_PCI_EXT_CAP_VEN, (int)Cap.U32(4));
      break;
    case 13:
      Debug1Say(STR_PCI_EXT_CAP_ACS, (int)Cap.U16(4), (int)Cap.U16(6));
      // Without this bit the structure ends after 8 bytes, and the loop would print bytes that
      // belong to whatever follows. Byte counts from 1 for display, hence the - 1 in the offset.
      if ((Cap.U16(4) & (1u << 5)) != 0) {
        for (UINT32 Byte = 1; Byte <= 32; Byte++) {
          Debug1Say(STR_PCI_EXT_CAP_ACS_2, (int)Byte, (int)Cap.U8(8 + Byte - 1));
        }
      }
      break;
    case 14:
      Debug1Say(STR_PCI_EXT_CAP_ARI, (int)Cap.U16(4), (int)Cap.U16(6));
      break;
    case 18:
      Debug1Say(STR_PCI_EXT_CAP_MULTICAST, (int)Cap.U16(4), (int)Cap.U16(6), Cap.U64(0x08),
                Cap.U64(0x10), Cap.U64(0x18), Cap.U64(0x20), Cap.U64(0x28));
      break;
    case 21: {
      UINT32 Bars = Bits(Cap.U8(8), 5, 7);
      for (UINT32 Bar = 1; Bar <= Bars; Bar++) {
        Debug1Say(STR_PCI_EXT_CAP_RESIZE_BAR, (int)Bar, (int)Cap.U32(4 + 8 * (Bar - 1)),
                  (int)Cap.U32(8 + 8 * (Bar - 1)));
      }
      break;
    }
    case 22: {
      Debug1Say(STR_PCI_EXT_CAP_DPA, (int)Cap.U32(4), (int)Cap.U32(8), (int)Cap.U16(0x0C),
                (int)Cap.U16(0x0E));
      UINT32 Last = Bits(Cap.U32(4), 0, 3);
      for (UINT32 Entry = 1; Entry <= Last + 1; Entry++) {
        Debug1Say(STR_PCI_EXT_CAP_DPA2, (int)Entry, (int)Cap.U8(0x10 + Entry - 1));
      }
      break;
    }
    case 23:
      Debug1Say(STR_PCI_EXT_CAP_TPH, (int)Cap.U32(4), (int)Cap.U32(8));
      // The table starts after the fixed 0x0C bytes. StructureSize gives at least 0x0C for this
      // id, so the subtraction cannot wrap.
      PrintHexDump(8, Cap.Offset + 0x0C, Size - 0x0C, Cap.Bytes + 0x0C);
      break;
    case 24:
      Debug1Say(STR_PCI_EXT_CAP_LAT, (int)Cap.U16(4), (int)Cap.U16(6));
      break;
    case 25:
      Debug1Say(STR_PCI_EXT_CAP_SECONDARY, (int)Cap.U32(4), (int)Cap.U32(8));
      // The length matches the variable part that StructureSize added for this id, so the caller's
      // size check covers it. It is 0 when the link width is 0.
      PrintHexDump(8, Cap.Offset + 0x0C, 2 * LinkWidth, Cap.Bytes + 0x0C);
      break;
    default:
      break;
  }
}

// Follows the linked list of extended capabilities from 0x100 and explains those that match
// Filter. Extended must hold the bytes 0x100 to 0xFFF. The walk ends on a user break, an empty
// header, a structure that does not fit, a next pointer out of range or the header limit; an id
// without a decoder only prints a message.
VOID ExplainExtendedCapabilities(const UINT8 *Extended, UINT16 Filter, UINT32 LinkWidth) {
  UINT32 Offset = 0x100;
  for (UINTN Headers = 0; Headers < kMaxExtendedHeaders; Headers++) {
    if (ShellBreakRequested()) {
      return;
    }
    // Extended begins at configuration offset 0x100, so that much is taken off again. Offset is at
    // most 0xFFC here, which leaves Room for at least the header.
    EXTENDED_CAPABILITY Cap = {Extended + Offset - 0x100, Offset, 0x1000 - Offset};
    // Holds the id in bits 15:0, the version in 19:16 and the next offset in 31:20. For example,
    // 0x14820001 is id 1, version 2, with the next header at 0x148.
    UINT32 Header = Cap.U32(0);
    auto Id = (UINT16)Bits(Header, 0, 15);
    if (Id == 0 || Bits(Header, 16, 19) == 0) {
      return;
    }
    // A capability that does not match is skipped, but its next pointer is still followed, so the
    // wanted id can be anywhere in the list.
    if (Filter == PCI_EXTENDED_ALL || Filter == Id) {
      UINT32 Size = StructureSize(Cap, Id, LinkWidth);
      if (Size == 0) {
        (VOID) ShellPrintFormatted(
            -1, -1,
            u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n",
            (int)Id);
      } else if (Size > Cap.Room) {
        return;  // a structure that does not fit is not explained
      } else {
        ExplainExtended(Cap, Id, Size, LinkWidth);
        PrintHexDump(4, Offset, Size, Cap.Bytes);
      }
    }
    UINT32 Next = Bits(Header, 20, 31);
    // An offset of 0 is the normal end of the list. The upper limit keeps the whole next header
    // inside the space: a header that reads as all ones gives 0xFFF, and 0xFFF + 4 exceeds 0x1000,
    // so the walk stops.
    if (Next < 0x100 || Next + 4 > 0x1000) {
      return;
    }
    Offset = Next;
  }
}

}  // namespace

VOID ExplainPciExpress(const UINT8 *Config, UINT8 CapabilityOffset, const UINT8 *Extended,
                       UINT16 Filter) {
  // The sum is computed in 32 bits, so a high offset cannot wrap round and pass the test. If the
  // structure does not fit, nothing is printed, and the extended capabilities are not walked
  // either.
  if (CapabilityOffset + kCapabilityStructureSize > PCI_CONFIG_SIZE) {
    return;
  }
  const UINT8 *Capability = Config + CapabilityOffset;
  // Read before the loop because Type and the slot bit decide how later rows are treated.
  UINT32 Capabilities = UnalignedRead16(Capability + 2);
  UINT32 Type = Bits(Capabilities, 4, 7);
  (VOID) ShellPrintFormatted(-1, -1, u"\r\nPci Express device capability structure:\r\n");
  for (const PCIE_EXPLAIN_ENTRY &Row : kRows) {
    // Checked before every row so that a user can stop a long listing; a break here also skips the
    // extended capabilities.
    if (ShellBreakRequested()) {
      return;
    }
    UINT32 Value = ReadWidth(Capability + Row.Offset, Row.Width);
    Debug1Say(Row.Message, (int)Row.Offset, (int)Value);
    if (Row.Explain != nullptr && GroupApplies(Row.Group, Type, Capabilities)) {
      Row.Explain(Value, Type);
    }
  }
  // The maximum link width, bits 9:4 of the link capabilities, not the negotiated width from the
  // link status. It is needed for the one extended capability whose size depends on the number of
  // lanes.
  UINT32 LinkWidth = Bits(UnalignedRead32(Capability + 0x0C), 4, 9);
  ExplainExtendedCapabilities(Extended, Filter, LinkWidth);
}
