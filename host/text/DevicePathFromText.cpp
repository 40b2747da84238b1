// The platform's device-path-from-text protocol.
#include "host/text/DevicePathFromText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/text/DevicePathNames.h"
#include "host/text/DevicePathUtilities.h"

namespace kest::text {
namespace {

using Bytes = std::vector<uint8_t>;
using Arguments = std::vector<std::string>;

// Turns the text of one node or of a whole path into packed node bytes. TextToDevicePath cuts its
// text into node texts with NodeTextLength and hands each to TextToDeviceNode, which looks the
// name up through ParseNamed or falls back to a file-path node. The parser found there checks its
// arguments, fills a zeroed record and lets NodeBytes add the header and the variable tail.
// Failure travels upwards as an empty optional, so one bad argument voids the whole path, and the
// two protocol thunks turn it into a null pointer.
std::optional<uint64_t> Number(std::string_view Text, uint64_t Maximum) {
  unsigned Base = 10;
  // The prefix counts only with something after it: a bare "0x" stays decimal and is refused at
  // the x.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  if (Text.empty()) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  for (char C : Text) {
    unsigned Digit = (C >= '0' && C <= '9')   ? unsigned(C - '0')
                     : (C >= 'a' && C <= 'f') ? unsigned(C - 'a' + 10)
                     : (C >= 'A' && C <= 'F') ? unsigned(C - 'A' + 10)
                                              : 99;
    // Tests the limit before multiplying, so Value cannot wrap. With Maximum 255, "256" reaches
    // Value 25 and digit 6, and 25 > (255 - 6) / 10 = 24 refuses it; for "255" the bound is 25 and
    // it passes. A character that is no digit counts as 99 and fails in either base.
    if (Digit >= Base || Value > (Maximum - Digit) / Base) {
      return std::nullopt;
    }
    Value = Value * Base + Digit;
  }
  return Value;
}

// Two digits make one byte, in text order. Empty text gives an empty list, not a failure, so
// callers that need data test for that themselves.
std::optional<Bytes> HexBytes(std::string_view Text) {
  if (Text.size() % 2 != 0) {
    return std::nullopt;
  }
  Bytes Result;
  for (size_t Index = 0; Index < Text.size(); Index += 2) {
    // The added prefix makes Number read the pair as hexadecimal; "10" becomes 16, not 10.
    auto Byte = Number("0x" + std::string(Text.substr(Index, 2)), 0xFF);
    if (!Byte) {
      return std::nullopt;
    }
    Result.push_back(uint8_t(*Byte));
  }
  return Result;
}

// The result has at least one element: empty text gives one empty string, and "a,,b" gives three
// parts with an empty one in the middle. The parsers count on this when they compare Args.size().
Arguments Split(std::string_view Text) {
  Arguments Parts;
  for (;;) {
    size_t Comma = Text.find(',');
    Parts.emplace_back(Text.substr(0, Comma));
    if (Comma == std::string_view::npos) {
      return Parts;
    }
    Text.remove_prefix(Comma + 1);
  }
}

// The fixed part of Record with its header, then Tail.
template <class Record>
Bytes NodeBytes(Record Value, uint8_t Type, uint8_t SubType, const Bytes &Tail = {}) {
  // The length covers header, record and tail, and is stored low byte first: 0x0123 becomes 0x23,
  // 0x01. It is cut to 16 bits here, so the limit of 0xFFFF is enforced in TextToDeviceNode and,
  // for file names, before the node is built.
  size_t Length = sizeof(Record) + Tail.size();
  Value.Header = {Type, SubType, {uint8_t(Length), uint8_t(Length >> 8)}};
  Bytes Node(sizeof(Record));
  std::memcpy(Node.data(), &Value, sizeof(Record));
  Node.insert(Node.end(), Tail.begin(), Tail.end());
  return Node;
}

// For nodes whose whole body is variable.
struct HeaderOnly {
  EFI_DEVICE_PATH_PROTOCOL Header;
};

// Declares Variable in the caller's scope and returns from the caller when the text is no number
// or exceeds what Type holds, 255 for uint8_t. It expands to two statements, so it cannot be the
// unbraced body of an if.
#define NUMBER_OR_FAIL(Variable, Text, Type)      \
  auto Variable = Number((Text), Type(~Type(0))); \
  if (!Variable) {                                \
    return std::nullopt;                          \
  }

// The text gives the device first and the function second. The fields are set by name, so their
// order in the record does not matter.
std::optional<Bytes> Pci(const Arguments &Args) {
  if (Args.size() != 2) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Device, Args[0], uint8_t);
  NUMBER_OR_FAIL(Function, Args[1], uint8_t);
  PCI_DEVICE_PATH Node{};
  Node.Device = uint8_t(*Device);
  Node.Function = uint8_t(*Function);
  return NodeBytes(Node, HARDWARE_DEVICE_PATH, HW_PCI_DP);
}

std::optional<Bytes> Ctrl(const Arguments &Args) {
  if (Args.size() != 1) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Controller, Args[0], uint32_t);
  CONTROLLER_DEVICE_PATH Node{};
  Node.ControllerNumber = uint32_t(*Controller);
  return NodeBytes(Node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP);
}

// The data after the GUID is optional, but a comma promises some: a GUID followed by a comma and
// nothing else is refused.
std::optional<Bytes> Vendor(const Arguments &Args, uint8_t Type, uint8_t SubType) {
  if (Args.empty() || Args.size() > 2) {
    return std::nullopt;
  }
  auto Guid = ParseGuid(Args[0]);
  auto Data = Args.size() == 2 ? HexBytes(Args[1]) : Bytes();
  if (!Guid || !Data || (Args.size() == 2 && Data->empty())) {
    return std::nullopt;
  }
  VENDOR_DEVICE_PATH Node{};
  Node.Guid = *Guid;
  return NodeBytes(Node, Type, SubType, *Data);
}

// A shortcut stands for a fixed GUID and takes no arguments. Empty brackets reach this as one
// empty string, which is why the size must be 1 and not 0.
std::optional<Bytes> VendorShortcut(const Arguments &Args, const EFI_GUID &Guid) {
  if (Args.size() != 1 || !Args[0].empty()) {
    return std::nullopt;
  }
  VENDOR_DEVICE_PATH Node{};
  Node.Guid = Guid;
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
}

// An EISA text (PNP0A03) or a number.
std::optional<uint32_t> AcpiId(std::string_view Text) {
  // The two forms cannot be confused: an EISA text begins with three letters, a number with a
  // digit.
  if (auto Id = ParseEisaId(Text)) {
    return Id;
  }
  auto Value = Number(Text, UINT32_MAX);
  return Value ? std::optional<uint32_t>(uint32_t(*Value)) : std::nullopt;
}

// Shared by Acpi(...) and the names in kAcpiNames, which supply Hid themselves and pass the whole
// bracket text as the UID. Empty brackets are therefore refused.
std::optional<Bytes> AcpiHid(uint32_t Hid, std::string_view UidText) {
  NUMBER_OR_FAIL(Uid, UidText, uint32_t);
  ACPI_HID_DEVICE_PATH Node{};
  Node.HID = Hid;
  Node.UID = uint32_t(*Uid);
  return NodeBytes(Node, ACPI_DEVICE_PATH, ACPI_DP);
}

std::optional<Bytes> Acpi(const Arguments &Args) {
  auto Hid = Args.size() == 2 ? AcpiId(Args[0]) : std::nullopt;
  return Hid ? AcpiHid(*Hid, Args[1]) : std::nullopt;
}

// The long form is HID,CID,UID,HIDSTR,CIDSTR,UIDSTR. The short form is HID,CID,UIDSTR, with a
// numeric UID of 0 and the other two strings empty.
std::optional<Bytes> AcpiEx(const Arguments &Args, bool Short) {
  if (Args.size() != (Short ? 3u : 6u)) {
    return std::nullopt;
  }
  auto Hid = AcpiId(Args[0]);
  auto Cid = AcpiId(Args[1]);
  auto Uid = Short ? std::optional<uint64_t>(0) : Number(Args[2], UINT32_MAX);
  if (!Hid || !Cid || !Uid) {
    return std::nullopt;
  }
  ACPI_EXTENDED_HID_DEVICE_PATH Node{};
  Node.HID = *Hid;
  Node.CID = *Cid;
  Node.UID = uint32_t(*Uid);
  // The node holds _HID, _UID and _CID strings in that order; the text has them as
  // HIDSTR,CIDSTR,UIDSTR.
  std::string Strings = Short ? std::string(1, '\0') + Args[2] + '\0' + '\0'
                              : Args[3] + '\0' + Args[5] + '\0' + Args[4] + '\0';
  // Each string keeps its NUL even when empty, since a reader finds the next string by it. A short
  // form with UIDSTR "X" has the tail 00 58 00 00.
  return NodeBytes(Node, ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Bytes(Strings.begin(), Strings.end()));
}

// Takes one or more numbers. The first fills the record's ADR field and the others follow as the
// tail, so two numbers make a node of 4 + 4 + 4 = 12 bytes.
std::optional<Bytes> AcpiAdr(const Arguments &Args) {
  Bytes Adrs;
  for (const auto &Arg : Args) {
    NUMBER_OR_FAIL(Adr, Arg, uint32_t);
    uint32_t Value = uint32_t(*Adr);
    const auto *Raw = (const uint8_t *)&Value;
    Adrs.insert(Adrs.end(), Raw, Raw + sizeof(Value));
  }
  ACPI_ADR_DEVICE_PATH Node{};
  // At least four bytes are there to copy, because Split returns at least one argument and an
  // empty one has already failed as a number.
  std::memcpy(&Node.ADR, Adrs.data(), sizeof(Node.ADR));
  return NodeBytes(Node, ACPI_DEVICE_PATH, ACPI_ADR_DP, Bytes(Adrs.begin() + 4, Adrs.end()));
}

std::optional<Bytes> Scsi(const Arguments &Args) {
  if (Args.size() != 2) {
    return std::nullopt;
  }
  // Both numbers are limited to 16 bits; a larger one refuses the node and is not cut down.
  NUMBER_OR_FAIL(Pun, Args[0], uint16_t);
  NUMBER_OR_FAIL(Lun, Args[1], uint16_t);
  SCSI_DEVICE_PATH Node{};
  Node.Pun = uint16_t(*Pun);
  Node.Lun = uint16_t(*Lun);
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_SCSI_DP);
}

std::optional<Bytes> Usb(const Arguments &Args) {
  if (Args.size() != 2) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Port, Args[0], uint8_t);
  NUMBER_OR_FAIL(Interface, Args[1], uint8_t);
  USB_DEVICE_PATH Node{};
  Node.ParentPortNumber = uint8_t(*Port);
  Node.InterfaceNumber = uint8_t(*Interface);
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_USB_DP);
}

std::optional<Bytes> Mac(const Arguments &Args) {
  if (Args.size() != 2) {
    return std::nullopt;
  }
  auto Address = HexBytes(Args[0]);
  NUMBER_OR_FAIL(IfType, Args[1], uint8_t);
  MAC_ADDR_DEVICE_PATH Node{};
  // The size test guards the copy below. An address shorter than the field leaves the rest of it
  // zero, as the node starts out zeroed.
  if (!Address || Address->empty() || Address->size() > sizeof(Node.MacAddress.Addr)) {
    return std::nullopt;
  }
  std::memcpy(Node.MacAddress.Addr, Address->data(), Address->size());
  Node.IfType = uint8_t(*IfType);
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
}

// The two names stand for their IP protocol numbers and are matched in capitals. Another protocol
// has to be given as a number, so "tcp" is refused.
std::optional<uint16_t> Protocol(std::string_view Text) {
  if (Text == "TCP") {
    return 6;
  }
  if (Text == "UDP") {
    return 17;
  }
  auto Value = Number(Text, UINT16_MAX);
  return Value ? std::optional<uint16_t>(uint16_t(*Value)) : std::nullopt;
}

// An address with an optional ":port".
bool Ipv4WithPort(std::string_view Text, EFI_IPv4_ADDRESS *Address, uint16_t *Port) {
  *Port = 0;
  // An IPv4 address has no colon of its own, so the first one starts the port. A colon with
  // nothing after it fails in Number.
  size_t Colon = Text.find(':');
  if (Colon != std::string_view::npos) {
    auto Value = Number(Text.substr(Colon + 1), UINT16_MAX);
    if (!Value) {
      return false;
    }
    *Port = uint16_t(*Value);
    Text = Text.substr(0, Colon);
  }
  // inet_pton needs a terminated string, which a view does not promise, hence the copy. It returns
  // 1 for a valid address.
  return inet_pton(AF_INET, std::string(Text).c_str(), Address->Addr) == 1;
}

// An address, or "[address]:port".
bool Ipv6WithPort(std::string_view Text, EFI_IPv6_ADDRESS *Address, uint16_t *Port) {
  *Port = 0;
  // Colons belong to an IPv6 address, so a port can be told apart only behind brackets. Text that
  // opens with a bracket must have the port too.
  if (!Text.empty() && Text[0] == '[') {
    size_t Close = Text.find("]:");
    if (Close == std::string_view::npos) {
      return false;
    }
    auto Value = Number(Text.substr(Close + 2), UINT16_MAX);
    if (!Value) {
      return false;
    }
    *Port = uint16_t(*Value);
    // Close is the index of the closing bracket, so Close - 1 characters from index 1 are the
    // address without its brackets.
    Text = Text.substr(1, Close - 1);
  }
  return inet_pton(AF_INET6, std::string(Text).c_str(), Address->Addr) == 1;
}

// Takes the remote address alone, or all of remote, protocol, origin, local, gateway and mask.
// With the address alone the other fields stay zero.
std::optional<Bytes> Ipv4(const Arguments &Args) {
  IPv4_DEVICE_PATH Node{};
  uint16_t Unused;
  if ((Args.size() != 1 && Args.size() != 6) ||
      !Ipv4WithPort(Args[0], &Node.RemoteIpAddress, &Node.RemotePort)) {
    return std::nullopt;
  }
  // The address helper writes a port on each call; the node has no field for one beside the
  // gateway or the mask, so Unused receives it.
  if (Args.size() == 6) {
    auto Proto = Protocol(Args[1]);
    if (!Proto || (Args[2] != "Static" && Args[2] != "DHCP") ||
        !Ipv4WithPort(Args[3], &Node.LocalIpAddress, &Node.LocalPort) ||
        !Ipv4WithPort(Args[4], &Node.GatewayIpAddress, &Unused) ||
        !Ipv4WithPort(Args[5], &Node.SubnetMask, &Unused)) {
      return std::nullopt;
    }
    Node.Protocol = *Proto;
    Node.StaticIpAddress = Args[2] == "Static";
  }
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
}

// Like Ipv4, with one or six arguments, but the fifth is a prefix length of at most 128 and the
// sixth is the gateway.
std::optional<Bytes> Ipv6(const Arguments &Args) {
  IPv6_DEVICE_PATH Node{};
  uint16_t Unused;
  if ((Args.size() != 1 && Args.size() != 6) ||
      !Ipv6WithPort(Args[0], &Node.RemoteIpAddress, &Node.RemotePort)) {
    return std::nullopt;
  }
  if (Args.size() == 6) {
    // The position in this list is the value stored in the node: 0, 1 or 2. Reordering the names
    // would change the nodes.
    static constexpr std::string_view kOrigins[] = {"Static", "StatelessAutoConfigure",
                                                    "StatefulAutoConfigure"};
    auto Proto = Protocol(Args[1]);
    auto Prefix = Number(Args[4], 128);
    size_t Origin = 0;
    // Stops at the matching name, or at the list's size when there is none, which the test below
    // refuses.
    while (Origin < std::size(kOrigins) && kOrigins[Origin] != Args[2]) {
      Origin++;
    }
    if (!Proto || !Prefix || Origin == std::size(kOrigins) ||
        !Ipv6WithPort(Args[3], &Node.LocalIpAddress, &Node.LocalPort) ||
        !Ipv6WithPort(Args[5], &Node.GatewayIpAddress, &Unused)) {
      return std::nullopt;
    }
    Node.Protocol = *Proto;
    Node.IpAddressOrigin = uint8_t(Origin);
    Node.PrefixLength = uint8_t(*Prefix);
  }
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
}

std::optional<Bytes> Sata(const Arguments &Args) {
  if (Args.size() != 3) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Port, Args[0], uint16_t);
  NUMBER_OR_FAIL(Multiplier, Args[1], uint16_t);
  NUMBER_OR_FAIL(Lun, Args[2], uint16_t);
  SATA_DEVICE_PATH Node{};
  Node.HBAPortNumber = uint16_t(*Port);
  Node.PortMultiplierPortNumber = uint16_t(*Multiplier);
  Node.Lun = uint16_t(*Lun);
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
}

// The arguments are target name, portal group tag, LUN, header digest, data digest, authentication
// and protocol. The target name must not be empty; it becomes the node's tail without a NUL, its
// length following from the node's length.
std::optional<Bytes> Iscsi(const Arguments &Args) {
  if (Args.size() != 7 || Args[0].empty()) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Tag, Args[1], uint16_t);
  // The LUN is its eight bytes in order.
  auto Lun = Args[2].size() == 18 && Args[2].compare(0, 2, "0x") == 0 ? HexBytes(Args[2].substr(2))
                                                                      : std::nullopt;
  ISCSI_DEVICE_PATH Node{};
  if (!Lun) {
    return std::nullopt;
  }
  // The 18 characters asked for above are "0x" and 16 digits, so exactly eight bytes are copied.
  // Reading the LUN as a number would reverse them on a little-endian host.
  std::memcpy(&Node.Lun, Lun->data(), sizeof(Node.Lun));
  Node.TargetPortalGroupTag = uint16_t(*Tag);
  // Field 3 is the header digest and field 4 the data digest; each sets its own option bit, and
  // "None" leaves that bit clear.
  for (int Field = 3; Field <= 4; Field++) {
    if (Args[Field] == "CRC32C") {
      Node.LoginOption |= Field == 3 ? ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C
                                     : ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C;
    } else if (Args[Field] != "None") {
      return std::nullopt;
    }
  }
  // CHAP_BI is the case with no bit set: it is accepted and leaves LoginOption as the digests made
  // it.
  if (Args[5] == "None") {
    Node.LoginOption |= ISCSI_LOGIN_OPTION_AUTHMETHOD_NON;
  } else if (Args[5] == "CHAP_UNI") {
    Node.LoginOption |= ISCSI_LOGIN_OPTION_CHAP_UNI;
  } else if (Args[5] != "CHAP_BI") {
    return std::nullopt;
  }
  // "TCP" is the value 0 that the zeroed node already holds; another protocol must be a 16-bit
  // number.
  if (Args[6] != "TCP") {
    NUMBER_OR_FAIL(NetworkProtocol, Args[6], uint16_t);
    Node.NetworkProtocol = uint16_t(*NetworkProtocol);
  }
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_ISCSI_DP,
                   Bytes(Args[0].begin(), Args[0].end()));
}

// The arguments are baud rate, data bits, parity letter and stop bits. The parity must be one
// character, which also makes reading its first character valid.
std::optional<Bytes> Uart(const Arguments &Args) {
  if (Args.size() != 4 || Args[2].size() != 1) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Baud, Args[0], uint64_t);
  NUMBER_OR_FAIL(DataBits, Args[1], uint8_t);
  // Parity and stop bits are stored as their positions in the two shared tables, so the order of
  // those tables is part of the node format.
  size_t Parity = kUartParities.find(Args[2][0]);
  auto StopBits = std::find(kUartStopBits.begin(), kUartStopBits.end(), Args[3]);
  if (Parity == std::string_view::npos || StopBits == kUartStopBits.end()) {
    return std::nullopt;
  }
  UART_DEVICE_PATH Node{};
  Node.BaudRate = *Baud;
  Node.DataBits = uint8_t(*DataBits);
  Node.Parity = uint8_t(Parity);
  Node.StopBits = uint8_t(StopBits - kUartStopBits.begin());
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_UART_DP);
}

std::optional<Bytes> Vlan(const Arguments &Args) {
  if (Args.size() != 1) {
    return std::nullopt;
  }
  // The range checked is that of the 16-bit field, not the narrower range of VLAN ids.
  NUMBER_OR_FAIL(Id, Args[0], uint16_t);
  VLAN_DEVICE_PATH Node{};
  Node.VlanId = uint16_t(*Id);
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_VLAN_DP);
}

// The second argument is eight hexadecimal pairs with dashes between them: 8 * 2 + 7 = 23
// characters. The size check keeps the indexing below inside the text.
std::optional<Bytes> Nvme(const Arguments &Args) {
  if (Args.size() != 2 || Args[1].size() != 23) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Namespace, Args[0], uint32_t);
  NVME_NAMESPACE_DEVICE_PATH Node{};
  Node.NamespaceId = uint32_t(*Namespace);
  for (size_t Index = 0; Index < 8; Index++) {
    auto Byte = HexBytes(std::string_view(Args[1]).substr(Index * 3, 2));
    // The last pair has no dash after it, so the dash test stops at Index 6.
    if (!Byte || (Index < 7 && Args[1][Index * 3 + 2] != '-')) {
      return std::nullopt;
    }
    // The first pair ends up in the highest byte: 01-02-03-04-05-06-07-08 gives
    // 0x0102030405060708.
    Node.NamespaceUuid = (Node.NamespaceUuid << 8) | (*Byte)[0];
  }
  return NodeBytes(Node, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
}

// Gets the bracket text unsplit because a URI may contain commas. The characters follow the header
// without a NUL, and empty text gives a node that is just its header.
std::optional<Bytes> Uri(const std::string &Text) {
  return NodeBytes(URI_DEVICE_PATH{}, MESSAGING_DEVICE_PATH, MSG_URI_DP,
                   Bytes(Text.begin(), Text.end()));
}

// The arguments are partition number, GPT or MBR, signature and, optionally, start and size. Start
// and size come together or not at all, and stay zero when left out.
std::optional<Bytes> Hd(const Arguments &Args) {
  if (Args.size() != 3 && Args.size() != 5) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Partition, Args[0], uint32_t);
  HARDDRIVE_DEVICE_PATH Node{};
  Node.PartitionNumber = uint32_t(*Partition);
  if (Args[1] == "GPT") {
    auto Guid = ParseGuid(Args[2]);
    if (!Guid) {
      return std::nullopt;
    }
    // A GUID fills the 16-byte signature field. An MBR signature takes its first four bytes and
    // leaves the others zero.
    std::memcpy(Node.Signature, &*Guid, sizeof(*Guid));
    Node.SignatureType = SIGNATURE_TYPE_GUID;
    Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  } else if (Args[1] == "MBR") {
    NUMBER_OR_FAIL(Signature, Args[2], uint32_t);
    uint32_t Value = uint32_t(*Signature);
    std::memcpy(Node.Signature, &Value, sizeof(Value));
    Node.SignatureType = SIGNATURE_TYPE_MBR;
    Node.MBRType = MBR_TYPE_PCAT;
  } else {
    return std::nullopt;
  }
  if (Args.size() == 5) {
    NUMBER_OR_FAIL(Start, Args[3], uint64_t);
    NUMBER_OR_FAIL(Size, Args[4], uint64_t);
    Node.PartitionStart = *Start;
    Node.PartitionSize = *Size;
  }
  return NodeBytes(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
}

// Start and size are optional as a pair, as in Hd, so two arguments are refused.
std::optional<Bytes> CdRom(const Arguments &Args) {
  if (Args.size() != 1 && Args.size() != 3) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Entry, Args[0], uint32_t);
  CDROM_DEVICE_PATH Node{};
  Node.BootEntry = uint32_t(*Entry);
  if (Args.size() == 3) {
    NUMBER_OR_FAIL(Start, Args[1], uint64_t);
    NUMBER_OR_FAIL(Size, Args[2], uint64_t);
    Node.PartitionStart = *Start;
    Node.PartitionSize = *Size;
  }
  return NodeBytes(Node, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
}

// Serves the firmware volume and firmware file records. Record must hold its GUID directly after
// the header, because the copy below goes by that offset and not by a field name.
template <class Record>
std::optional<Bytes> GuidNode(const Arguments &Args, uint8_t SubType) {
  auto Guid = Args.size() == 1 ? ParseGuid(Args[0]) : std::nullopt;
  if (!Guid) {
    return std::nullopt;
  }
  Record Node{};
  std::memcpy((uint8_t *)&Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), &*Guid, sizeof(*Guid));
  return NodeBytes(Node, MEDIA_DEVICE_PATH, SubType);
}

// With Kind null the disk type is a fourth argument; otherwise the name has already fixed it and
// three arguments are expected. The size check keeps Args[3] from being read when it is not there.
std::optional<Bytes> RamDisk(const Arguments &Args, const EFI_GUID *Kind) {
  if (Args.size() != (Kind != nullptr ? 3u : 4u)) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Start, Args[0], uint64_t);
  NUMBER_OR_FAIL(End, Args[1], uint64_t);
  NUMBER_OR_FAIL(Instance, Args[2], uint16_t);
  auto Type = Kind != nullptr ? std::optional<EFI_GUID>(*Kind) : ParseGuid(Args[3]);
  if (!Type) {
    return std::nullopt;
  }
  MEDIA_RAM_DISK_DEVICE_PATH Node{};
  // Each address is stored as two 32-bit halves, low half first: 0x123456789 becomes 0x23456789
  // and 0x1.
  Node.StartingAddr[0] = uint32_t(*Start);
  Node.StartingAddr[1] = uint32_t(*Start >> 32);
  Node.EndingAddr[0] = uint32_t(*End);
  Node.EndingAddr[1] = uint32_t(*End >> 32);
  Node.TypeGuid = *Type;
  Node.Instance = uint16_t(*Instance);
  return NodeBytes(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP);
}

// The arguments are device type, description and optional status flags. The type may be a name
// from kBbsTypeNames or a 16-bit number.
std::optional<Bytes> Bbs(const Arguments &Args) {
  if (Args.size() != 2 && Args.size() != 3) {
    return std::nullopt;
  }
  BBS_BBS_DEVICE_PATH Node{};
  bool Named = false;
  for (const auto &Name : kBbsTypeNames) {
    if (Name.Name == Args[0]) {
      Node.DeviceType = Name.Type;
      Named = true;
    }
  }
  if (!Named) {
    NUMBER_OR_FAIL(Type, Args[0], uint16_t);
    Node.DeviceType = uint16_t(*Type);
  }
  if (Args.size() == 3) {
    NUMBER_OR_FAIL(Flags, Args[2], uint16_t);
    Node.StatusFlag = uint16_t(*Flags);
  }
  // String holds the description's first byte; the rest and the NUL follow.
  std::string Description = Args[1] + '\0';
  // The added NUL means there is a first character even for an empty description. "CD" puts C in
  // the record and D with the NUL in the tail.
  Node.String[0] = Description[0];
  Bytes Tail(Description.begin() + 1, Description.end());
  return NodeBytes(Node, BBS_DEVICE_PATH, BBS_BBS_DP, Tail);
}

// The form for nodes without a name of their own: type, subtype and optional raw data. The numbers
// are not compared with known kinds, so an unknown node can still be written.
std::optional<Bytes> Generic(const Arguments &Args) {
  if (Args.size() != 2 && Args.size() != 3) {
    return std::nullopt;
  }
  NUMBER_OR_FAIL(Type, Args[0], uint8_t);
  NUMBER_OR_FAIL(SubType, Args[1], uint8_t);
  auto Data = Args.size() == 3 ? HexBytes(Args[2]) : Bytes();
  // The header's four bytes count towards the 16-bit length, which leaves at most 65,531 bytes of
  // data.
  if (!Data || Data->size() > 0xFFFF - sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return std::nullopt;
  }
  return NodeBytes(HeaderOnly{}, uint8_t(*Type), uint8_t(*SubType), *Data);
}

// Every node kind by its text name; Uri takes its text whole, the others split at ",".
struct Kind {
  std::string_view Name;
  std::optional<Bytes> (*Parse)(const std::string &Inside);
};

// Gives a parser that takes arguments the signature Kind::Parse needs. The inner call is the plain
// Split above, since this template's parser cannot be deduced from a call.
template <std::optional<Bytes> (*Parse)(const Arguments &)>
std::optional<Bytes> Split(const std::string &Inside) {
  return Parse(Split(Inside));
}

// The lambda captures nothing, so it converts to the function pointer in Kind; type and subtype
// must therefore be constants.
#define VENDOR_KIND(Name, Type, SubType)                                                 \
  {                                                                                      \
    Name, [](const std::string &Inside) { return Vendor(Split(Inside), Type, SubType); } \
  }

// Names are matched exactly, case included. A name added here stops being usable as a file name
// directly before an opening bracket.
const Kind kKinds[] = {
    {"Pci", Split<Pci>},
    {"Ctrl", Split<Ctrl>},
    VENDOR_KIND("VenHw", HARDWARE_DEVICE_PATH, HW_VENDOR_DP),
    {"Acpi", Split<Acpi>},
    {"AcpiEx", [](const std::string &Inside) { return AcpiEx(Split(Inside), false); }},
    {"AcpiExp", [](const std::string &Inside) { return AcpiEx(Split(Inside), true); }},
    {"AcpiAdr", Split<AcpiAdr>},
    {"Scsi", Split<Scsi>},
    {"USB", Split<Usb>},
    VENDOR_KIND("VenMsg", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP),
    {"MAC", Split<Mac>},
    {"IPv4", Split<Ipv4>},
    {"IPv6", Split<Ipv6>},
    {"Sata", Split<Sata>},
    {"iSCSI", Split<Iscsi>},
    {"Uart", Split<Uart>},
    {"Vlan", Split<Vlan>},
    {"NVMe", Split<Nvme>},
    {"Uri", Uri},
    {"HD", Split<Hd>},
    {"CDROM", Split<CdRom>},
    VENDOR_KIND("VenMedia", MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP),
    {"Fv",
     [](const std::string &Inside) {
       return GuidNode<MEDIA_FW_VOL_DEVICE_PATH>(Split(Inside), MEDIA_PIWG_FW_VOL_DP);
     }},
    {"FvFile",
     [](const std::string &Inside) {
       return GuidNode<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>(Split(Inside), MEDIA_PIWG_FW_FILE_DP);
     }},
    {"RamDisk", [](const std::string &Inside) { return RamDisk(Split(Inside), nullptr); }},
    {"BBS", Split<Bbs>},
    {"Path", Split<Generic>},
};

// The named forms: node kinds, ACPI devices, terminal vendor nodes and RAM disk kinds. Nothing
// in *Known for a name that is none of them.
std::optional<Bytes> ParseNamed(std::string_view Name, const std::string &Inside, bool *Known) {
  *Known = true;
  // The tables are searched in turn and the first match decides. Known stays true when the
  // arguments are bad, which lets the caller tell a faulty node from a file name.
  for (const auto &Kind : kKinds) {
    if (Kind.Name == Name) {
      return Kind.Parse(Inside);
    }
  }
  for (const auto &Acpi : kAcpiNames) {
    if (Acpi.Name == Name) {
      return AcpiHid(Acpi.Hid, Inside);
    }
  }
  for (const auto &Shortcut : kVendorShortcuts) {
    if (Shortcut.Name == Name) {
      return VendorShortcut(Split(Inside), Shortcut.Guid);
    }
  }
  for (const auto &Disk : kRamDiskKinds) {
    if (Disk.Name == Name) {
      return RamDisk(Split(Inside), Disk.Guid);
    }
  }
  *Known = false;
  return std::nullopt;
}

// Runs the lookup with empty arguments and keeps only Known, so a parser in the tables must cope
// with empty text and have no side effects.
bool IsKnownName(std::string_view Name) {
  bool Known = false;
  (void)ParseNamed(Name, "", &Known);
  return Known;
}

bool IsNameChar(char16_t C) {
  return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9');
}

// The length of the node text at the start of Text: a known Name(...) up to the ")" that a
// separator or the end follows, or else a file name up to the next separator.
size_t NodeTextLength(std::u16string_view Text) {
  size_t Name = 0;
  while (Name < Text.size() && IsNameChar(Text[Name])) {
    Name++;
  }
  // A run of letters and digits before the bracket is enough here; whether the name is known is
  // settled later, in TextToDeviceNode.
  if (Name != 0 && Name < Text.size() && Text[Name] == u'(') {
    // Separators and brackets inside the arguments are passed over. In "Uri(x(1)y/z)/Pci(0,0)" the
    // first closing bracket is followed by y and skipped; the second is followed by "/" and ends a
    // node text of 12 characters.
    for (size_t Close = Text.find(u')', Name); Close != std::u16string_view::npos;
         Close = Text.find(u')', Close + 1)) {
      if (Close + 1 == Text.size() || Text[Close + 1] == u'/' || Text[Close + 1] == u',') {
        return Close + 1;
      }
    }
  }
  // Text that starts with a separator gives length 0. TextToDeviceNode refuses the empty node
  // text, so "a//b" or a leading "/" fails the path.
  size_t Separator = Text.find_first_of(u"/,");
  return Separator == std::u16string_view::npos ? Text.size() : Separator;
}

std::optional<std::string> Narrow(std::u16string_view Text) {
  std::string Result;
  for (char16_t C : Text) {
    // Without this test the cast would drop the high byte and turn U+0141 into "A", so a foreign
    // character could pass as part of a name or number.
    if (C == 0 || C > 0x7E) {
      return std::nullopt;
    }
    Result += char(C);
  }
  return Result;
}

Bytes FilePathNode(std::u16string_view Name) {
  // One unit more than the name, zero-filled, supplies the closing NUL. "ab" has a tail of 6 bytes
  // and a node of 10.
  Bytes Tail((Name.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(Tail.data(), Name.data(), Name.size() * sizeof(char16_t));
  return NodeBytes(HeaderOnly{}, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Tail);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode(CONST CHAR16 *TextDeviceNode) {
  if (TextDeviceNode == nullptr) {
    return nullptr;
  }
  auto Node = TextToDeviceNode(TextDeviceNode);
  // The vector ends with this call, so the caller gets a pool copy. Text that cannot be parsed
  // gives null, as a null argument does.
  return Node ? (EFI_DEVICE_PATH_PROTOCOL *)PoolCopy(Node->data(), Node->size()) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath(CONST CHAR16 *TextDevicePath) {
  if (TextDevicePath == nullptr) {
    return nullptr;
  }
  auto Path = TextToDevicePath(TextDevicePath);
  return Path ? (EFI_DEVICE_PATH_PROTOCOL *)PoolCopy(Path->data(), Path->size()) : nullptr;
}

// The members are set by position: the node conversion first, then the path conversion.
constexpr EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL kFromText = {ConvertTextToDeviceNode,
                                                          ConvertTextToDevicePath};

}  // namespace

std::optional<std::vector<uint8_t>> TextToDeviceNode(std::u16string_view Text) {
  if (Text.empty()) {
    return std::nullopt;
  }
  // Text that starts with a known name and "(" is that kind of node or nothing.
  size_t Open = Text.find(u'(');
  auto Name = Open != std::u16string_view::npos ? Narrow(Text.substr(0, Open)) : std::nullopt;
  // A known name commits the text to that kind: "Pci(1)" fails for its missing argument, while
  // "Foo(1)", if no table has Foo, becomes a file name.
  if (Name && IsKnownName(*Name)) {
    // The closing bracket must be the last character. For "Pci(0,1)" Open is 3 and the size 8, so
    // 8 - 3 - 2 = 3 characters, "0,1", are taken.
    auto Inside =
        Text.back() == u')' ? Narrow(Text.substr(Open + 1, Text.size() - Open - 2)) : std::nullopt;
    if (!Inside) {
      return std::nullopt;
    }
    bool Known = false;
    auto Node = ParseNamed(*Name, *Inside, &Known);
    // A node longer than its 16-bit length can say is refused.
    return Node && Node->size() <= 0xFFFF ? Node : std::nullopt;
  }
  // Checked before building, as the 16-bit length would otherwise be cut. Two bytes per character,
  // the NUL and the four-byte header allow names of up to 32,764 characters.
  if ((Text.size() + 1) * sizeof(char16_t) + SIZE_OF_FILEPATH_DEVICE_PATH > 0xFFFF) {
    return std::nullopt;
  }
  return FilePathNode(Text);
}

// Empty text is a valid path made of the end node alone.
std::optional<std::vector<uint8_t>> TextToDevicePath(std::u16string_view Text) {
  Bytes Path;
  while (!Text.empty()) {
    size_t Length = NodeTextLength(Text);
    auto Node = TextToDeviceNode(Text.substr(0, Length));
    if (!Node) {
      return std::nullopt;
    }
    Path.insert(Path.end(), Node->begin(), Node->end());
    Text.remove_prefix(Length);
    if (Text.empty()) {
      break;
    }
    // NodeTextLength stops at a separator or the end, so this character is "/" or ",". A comma
    // closes the instance with an end-instance node; a slash adds no bytes, because nodes simply
    // follow each other.
    if (Text[0] == u',') {
      Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                               END_DEVICE_PATH_LENGTH, 0});
    }
    Text.remove_prefix(1);
    // A separator must be followed by a node.
    if (Text.empty()) {
      return std::nullopt;
    }
  }
  Path.insert(Path.end(),
              {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  return Path;
}

const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL &DevicePathFromTextProtocol() { return kFromText; }

}  // namespace kest::text
