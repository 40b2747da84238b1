// The platform's device-path-to-text protocol.
#include "host/text/DevicePathToText.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/text/DevicePathNames.h"
#include "host/text/DevicePathUtilities.h"

namespace kest::text {
namespace {

// Turns binary device path nodes into the text forms that the protocol hands out. A path is first
// copied and checked by DevicePathBytes, then DevicePathText walks the copy and passes one bounded
// node at a time to NodeText, which picks a formatter by node type. A formatter returns nothing
// when the node's length or values do not fit its text form, and NodeText then falls back to the
// generic Path(...) text with the raw bytes. Text is built in narrow strings, widened to UTF-16
// near the end, and copied to the platform's pool for protocol callers.
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

// Two digits per byte in memory order with no separators, so the bytes 0A 0B give 0A0B. An empty
// range gives an empty string.
std::string HexBytes(const uint8_t *Bytes, size_t Size) {
  std::string Text;
  char Pair[3];
  for (size_t Index = 0; Index < Size; Index++) {
    std::snprintf(Pair, sizeof(Pair), "%02X", Bytes[Index]);
    Text += Pair;
  }
  return Text;
}

// Port 0 means no port and is left out, which lets address-only fields such as the gateway and
// subnet mask share this function by passing 0.
std::string Ipv4Text(const EFI_IPv4_ADDRESS &Address, uint16_t Port) {
  std::string Text = std::to_string(Address.Addr[0]) + "." + std::to_string(Address.Addr[1]) + "." +
                     std::to_string(Address.Addr[2]) + "." + std::to_string(Address.Addr[3]);
  return Port != 0 ? Text + ":" + std::to_string(Port) : Text;
}

// The brackets appear only with a port, since the address itself contains colons: fe80::1 with
// port 80 becomes [fe80::1]:80.
std::string Ipv6Text(const EFI_IPv6_ADDRESS &Address, uint16_t Port) {
  char Text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, Address.Addr, Text, sizeof(Text));
  return Port != 0 ? "[" + std::string(Text) + "]:" + std::to_string(Port) : std::string(Text);
}

// Protocol numbers other than 6 and 17 stay numeric, so 1 gives 0x1.
std::string ProtocolText(uint16_t Protocol) {
  return Protocol == 6 ? "TCP" : Protocol == 17 ? "UDP" : Hex(Protocol);
}

// Copies char by char without decoding, so one narrow character becomes one UTF-16 unit.
std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// One node, its bytes bounded by its length.
class Node {
 public:
  // Keeps a pointer and copies nothing, so the bytes must outlive the Node. Length must be at
  // least the four header bytes, because formatters subtract the header size from it unsigned.
  Node(const uint8_t *Bytes, size_t Length) : Bytes_(Bytes), Length_(Length) {}

  uint8_t Type() const { return Bytes_[0]; }
  uint8_t SubType() const { return Bytes_[1]; }
  size_t Length() const { return Length_; }
  const uint8_t *Bytes() const { return Bytes_; }

  // The fixed part as its record; nothing when the node is too short for it.
  template <class Record>
  std::optional<Record> As() const {
    // A longer node passes too. Formatters of fixed-size kinds therefore also compare Length()
    // with the record's size, or trailing bytes would silently vanish from the text.
    if (Length_ < sizeof(Record)) {
      return std::nullopt;
    }
    Record Value;
    // Copied rather than cast, because a node can start at any byte offset in a path and the
    // record's fields might be misaligned there.
    std::memcpy(&Value, Bytes_, sizeof(Record));
    return Value;
  }
  // What follows the fixed part of Record.
  std::string_view Tail(size_t Offset) const {
    // Offset must not exceed the length or the subtraction wraps. Callers make sure of this by a
    // successful As() first, or by an offset no larger than the node header.
    return std::string_view((const char *)Bytes_ + Offset, Length_ - Offset);
  }

 private:
  const uint8_t *Bytes_;
  size_t Length_;
};

// The fallback for whatever has no form of its own. Type 1, subtype 9 and the data bytes 0A 0B
// give Path(0x1,0x9,0A0B); a bare header gives no third field.
std::string GenericText(const Node &Node) {
  std::string Text = "Path(" + Hex(Node.Type()) + "," + Hex(Node.SubType());
  if (Node.Length() > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    Text += "," + HexBytes(Node.Bytes() + 4, Node.Length() - 4);
  }
  return Text + ")";
}

// Shared by the hardware, messaging and media vendor nodes, which differ in Name. Data after the
// GUID is appended as hexadecimal digits.
std::optional<std::string> VendorText(const Node &Node, std::string_view Name,
                                      bool AllowShortcuts) {
  auto Vendor = Node.As<VENDOR_DEVICE_PATH>();
  if (!Vendor) {
    return std::nullopt;
  }
  size_t DataSize = Node.Length() - sizeof(VENDOR_DEVICE_PATH);
  // A shortcut has no field for vendor data, so a node that carries some keeps its full form. The
  // type test means that AllowShortcuts changes nothing for hardware and media vendor nodes.
  if (AllowShortcuts && Node.Type() == MESSAGING_DEVICE_PATH && DataSize == 0) {
    for (const auto &Shortcut : kVendorShortcuts) {
      if (SameGuid(Shortcut.Guid, Vendor->Guid)) {
        return std::string(Shortcut.Name) + "()";
      }
    }
  }
  std::string Text = std::string(Name) + "(" + GuidText(Vendor->Guid);
  if (DataSize != 0) {
    Text += "," + HexBytes(Node.Bytes() + sizeof(VENDOR_DEVICE_PATH), DataSize);
  }
  return Text + ")";
}

// A break out of the switch means that the node has no exact text here; the empty result makes
// NodeText print it generically. The other formatters use the same convention.
std::optional<std::string> HardwareText(const Node &Node, bool AllowShortcuts) {
  switch (Node.SubType()) {
    case HW_PCI_DP:
      if (auto Pci = Node.As<PCI_DEVICE_PATH>(); Pci && Node.Length() == sizeof(*Pci)) {
        return "Pci(" + Hex(Pci->Device) + "," + Hex(Pci->Function) + ")";
      }
      break;
    case HW_CONTROLLER_DP:
      if (auto Controller = Node.As<CONTROLLER_DEVICE_PATH>();
          Controller && Node.Length() == sizeof(*Controller)) {
        return "Ctrl(" + Hex(Controller->ControllerNumber) + ")";
      }
      break;
    case HW_VENDOR_DP:
      return VendorText(Node, "VenHw", AllowShortcuts);
  }
  return std::nullopt;
}

// The three strings after the fixed part, each NUL-terminated inside the node.
std::optional<std::vector<std::string>> AcpiExStrings(const Node &Node) {
  // Needs a node at least as long as the fixed part, which AcpiText establishes through As()
  // before calling.
  std::string_view Tail = Node.Tail(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH));
  std::vector<std::string> Strings;
  for (int Index = 0; Index < 3; Index++) {
    // Each round takes one string and steps over its NUL. A tail of NUL, 'A', NUL, NUL gives "",
    // "A" and "".
    size_t End = Tail.find('\0');
    if (End == std::string_view::npos) {
      return std::nullopt;
    }
    Strings.emplace_back(Tail.substr(0, End));
    Tail.remove_prefix(End + 1);
  }
  // Bytes after the third NUL have no place in the text, so they disqualify the node.
  if (!Tail.empty()) {
    return std::nullopt;
  }
  return Strings;
}

std::optional<std::string> AcpiText(const Node &Node) {
  switch (Node.SubType()) {
    case ACPI_DP: {
      auto Acpi = Node.As<ACPI_HID_DEVICE_PATH>();
      if (!Acpi || Node.Length() != sizeof(*Acpi)) {
        break;
      }
      // Named devices show just the _UID: PNP0A03 with UID 0 becomes PciRoot(0x0). An id outside
      // the table continues to the Acpi(HID,UID) form below.
      for (const auto &Name : kAcpiNames) {
        if (Name.Hid == Acpi->HID) {
          return std::string(Name.Name) + "(" + Hex(Acpi->UID) + ")";
        }
      }
      return "Acpi(" + EisaIdText(Acpi->HID) + "," + Hex(Acpi->UID) + ")";
    }
    case ACPI_EXTENDED_DP: {
      auto Acpi = Node.As<ACPI_EXTENDED_HID_DEVICE_PATH>();
      auto Strings = Acpi ? AcpiExStrings(Node) : std::nullopt;
      if (!Strings) {
        break;
      }
      // The node stores its strings in the order HID, UID, CID, while the full text prints HID,
      // CID, UID. Keep the indexes and the output order apart when changing either.
      const std::string &HidText = (*Strings)[0], &UidText = (*Strings)[1],
                        &CidText = (*Strings)[2];
      // The shorter form when only the _UID string says more than the numbers.
      if (HidText.empty() && CidText.empty() && !UidText.empty() && Acpi->UID == 0) {
        // This form has no field for the numeric UID or for the other two strings, which is why
        // the condition wants them zero and empty.
        return "AcpiExp(" + EisaIdText(Acpi->HID) + "," + EisaIdText(Acpi->CID) + "," + UidText +
               ")";
      }
      return "AcpiEx(" + EisaIdText(Acpi->HID) + "," + EisaIdText(Acpi->CID) + "," +
             Hex(Acpi->UID) + "," + HidText + "," + CidText + "," + UidText + ")";
    }
    case ACPI_ADR_DP: {
      // The division rounds down, and the length comparison then catches a partial last entry:
      // length 12 gives two entries, while length 10 gives one, needs 8 bytes and is refused.
      size_t Count = (Node.Length() - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(UINT32);
      if (Count == 0 ||
          Node.Length() != sizeof(EFI_DEVICE_PATH_PROTOCOL) + Count * sizeof(UINT32)) {
        break;
      }
      std::string Text = "AcpiAdr(";
      for (size_t Index = 0; Index < Count; Index++) {
        UINT32 Adr;
        std::memcpy(&Adr, Node.Bytes() + 4 + Index * sizeof(UINT32), sizeof(Adr));
        Text += (Index != 0 ? "," : "") + Hex(Adr);
      }
      return Text + ")";
    }
  }
  return std::nullopt;
}

// Always three comma-separated fields: header digest, data digest and authentication. With no bits
// set the result is None,None,CHAP_BI, since two-way CHAP is the case with neither authentication
// bit.
std::string IscsiLoginText(uint16_t Options) {
  std::string Text =
      (Options & ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C) != 0 ? "CRC32C," : "None,";
  Text += (Options & ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C) != 0 ? "CRC32C," : "None,";
  if ((Options & ISCSI_LOGIN_OPTION_AUTHMETHOD_NON) != 0) {
    Text += "None";
  } else if ((Options & ISCSI_LOGIN_OPTION_CHAP_UNI) != 0) {
    Text += "CHAP_UNI";
  } else {
    Text += "CHAP_BI";
  }
  return Text;
}

// Login option bits the text can carry.
constexpr uint16_t kIscsiLoginBits =
    ISCSI_LOGIN_OPTION_HEADER_DIGEST_USING_CRC32C | ISCSI_LOGIN_OPTION_DATA_DIGEST_USING_CRC32C |
    ISCSI_LOGIN_OPTION_AUTHMETHOD_NON | ISCSI_LOGIN_OPTION_CHAP_UNI;

// DisplayOnly shortens just the IPv4 and IPv6 forms, and AllowShortcuts matters just for vendor
// nodes. The remaining kinds print the same text whatever the flags.
std::optional<std::string> MessagingText(const Node &Node, bool DisplayOnly, bool AllowShortcuts) {
  switch (Node.SubType()) {
    case MSG_SCSI_DP:
      if (auto Scsi = Node.As<SCSI_DEVICE_PATH>(); Scsi && Node.Length() == sizeof(*Scsi)) {
        return "Scsi(" + Hex(Scsi->Pun) + "," + Hex(Scsi->Lun) + ")";
      }
      break;
    case MSG_USB_DP:
      if (auto Usb = Node.As<USB_DEVICE_PATH>(); Usb && Node.Length() == sizeof(*Usb)) {
        return "USB(" + Hex(Usb->ParentPortNumber) + "," + Hex(Usb->InterfaceNumber) + ")";
      }
      break;
    case MSG_VENDOR_DP:
      return VendorText(Node, "VenMsg", AllowShortcuts);
    case MSG_MAC_ADDR_DP:
      if (auto Mac = Node.As<MAC_ADDR_DEVICE_PATH>(); Mac && Node.Length() == sizeof(*Mac)) {
        // Ethernet (interface types 0 and 1) has six address bytes; other types show all 32.
        size_t Size = Mac->IfType <= 1 ? 6 : sizeof(Mac->MacAddress.Addr);
        // A nonzero byte past the sixth brings back the full width, so that an Ethernet node with
        // unusual padding does not lose it in the text.
        for (size_t Index = Size; Index < sizeof(Mac->MacAddress.Addr); Index++) {
          if (Mac->MacAddress.Addr[Index] != 0) {
            Size = sizeof(Mac->MacAddress.Addr);
          }
        }
        return "MAC(" + HexBytes(Mac->MacAddress.Addr, Size) + "," + Hex(Mac->IfType) + ")";
      }
      break;
    case MSG_IPv4_DP:
      if (auto Ip = Node.As<IPv4_DEVICE_PATH>();
          Ip && Node.Length() == sizeof(*Ip) && Ip->StaticIpAddress <= 1) {
        // The display-only form stops after the remote address and port. The full form continues
        // with protocol, address source, local address, gateway and mask.
        std::string Text = "IPv4(" + Ipv4Text(Ip->RemoteIpAddress, Ip->RemotePort);
        if (!DisplayOnly) {
          Text += "," + ProtocolText(Ip->Protocol) + "," +
                  (Ip->StaticIpAddress ? "Static" : "DHCP") + "," +
                  Ipv4Text(Ip->LocalIpAddress, Ip->LocalPort) + "," +
                  Ipv4Text(Ip->GatewayIpAddress, 0) + "," + Ipv4Text(Ip->SubnetMask, 0);
        }
        return Text + ")";
      }
      break;
    case MSG_IPv6_DP:
      if (auto Ip = Node.As<IPv6_DEVICE_PATH>();
          Ip && Node.Length() == sizeof(*Ip) && Ip->IpAddressOrigin <= 2) {
        // Indexed by IpAddressOrigin, so the <= 2 test in the condition above must grow or shrink
        // with this array.
        static constexpr const char *kOrigins[] = {"Static", "StatelessAutoConfigure",
                                                   "StatefulAutoConfigure"};
        std::string Text = "IPv6(" + Ipv6Text(Ip->RemoteIpAddress, Ip->RemotePort);
        if (!DisplayOnly) {
          Text += "," + ProtocolText(Ip->Protocol) + "," + kOrigins[Ip->IpAddressOrigin] + "," +
                  Ipv6Text(Ip->LocalIpAddress, Ip->LocalPort) + "," +
                  std::to_string(Ip->PrefixLength) + "," + Ipv6Text(Ip->GatewayIpAddress, 0);
        }
        return Text + ")";
      }
      break;
    case MSG_SATA_DP:
      if (auto Sata = Node.As<SATA_DEVICE_PATH>(); Sata && Node.Length() == sizeof(*Sata)) {
        return "Sata(" + Hex(Sata->HBAPortNumber) + "," + Hex(Sata->PortMultiplierPortNumber) +
               "," + Hex(Sata->Lun) + ")";
      }
      break;
    case MSG_ISCSI_DP:
      if (auto Iscsi = Node.As<ISCSI_DEVICE_PATH>();
          Iscsi && (Iscsi->LoginOption & ~kIscsiLoginBits) == 0) {
        // The name may end in NULs inside the node (this firmware's driver writes one).
        std::string_view Name = Node.Tail(sizeof(ISCSI_DEVICE_PATH));
        // For a name of NULs alone find_last_not_of returns npos, and npos + 1 wraps to 0, which
        // leaves an empty name for the next test to refuse.
        Name = Name.substr(0, Name.find_last_not_of('\0') + 1);
        // These characters separate fields and nodes in the text, so a name holding one could not
        // be told from its surroundings. The explicit length 5 keeps the NUL in the set; without
        // it the literal would end before the NUL.
        if (Name.empty() ||
            Name.find_first_of(std::string_view(",()/\0", 5)) != std::string_view::npos) {
          break;
        }
        uint8_t Lun[8];
        // The LUN is printed byte by byte as it lies in the node. Printing it as a number would
        // reverse the bytes on a little-endian host and drop leading zeros.
        std::memcpy(Lun, &Iscsi->Lun, sizeof(Lun));
        return "iSCSI(" + std::string(Name) + "," + Hex(Iscsi->TargetPortalGroupTag) + ",0x" +
               HexBytes(Lun, 8) + "," + IscsiLoginText(Iscsi->LoginOption) + "," +
               (Iscsi->NetworkProtocol == 0 ? std::string("TCP") : Hex(Iscsi->NetworkProtocol)) +
               ")";
      }
      break;
    case MSG_UART_DP:
      // The two range tests guard the table lookups below. Baud rate 115200 with 8 data bits,
      // parity 1 and stop bits 1 gives Uart(115200,8,N,1).
      if (auto Uart = Node.As<UART_DEVICE_PATH>(); Uart && Node.Length() == sizeof(*Uart) &&
                                                   Uart->Parity < kUartParities.size() &&
                                                   Uart->StopBits < kUartStopBits.size()) {
        return "Uart(" + std::to_string(Uart->BaudRate) + "," + std::to_string(Uart->DataBits) +
               "," + kUartParities[Uart->Parity] + "," +
               std::string(kUartStopBits[Uart->StopBits]) + ")";
      }
      break;
    case MSG_VLAN_DP:
      if (auto Vlan = Node.As<VLAN_DEVICE_PATH>(); Vlan && Node.Length() == sizeof(*Vlan)) {
        return "Vlan(" + std::to_string(Vlan->VlanId) + ")";
      }
      break;
    case MSG_NVME_NAMESPACE_DP:
      if (auto Nvme = Node.As<NVME_NAMESPACE_DEVICE_PATH>();
          Nvme && Node.Length() == sizeof(*Nvme)) {
        // The EUI-64 most significant byte first, as the controller reports it.
        std::string Eui;
        // Shifting from 56 down to 0 takes the top byte first whatever the host's byte order:
        // 0x0123456789ABCDEF gives 01-23-45-67-89-AB-CD-EF.
        for (int Shift = 56; Shift >= 0; Shift -= 8) {
          uint8_t Byte = uint8_t(Nvme->NamespaceUuid >> Shift);
          Eui += (Shift != 56 ? "-" : "") + HexBytes(&Byte, 1);
        }
        return "NVMe(" + Hex(Nvme->NamespaceId) + "," + Eui + ")";
      }
      break;
    case MSG_URI_DP: {
      std::string_view Uri = Node.Tail(sizeof(URI_DEVICE_PATH));
      // A NUL would end the returned string early for a caller who reads up to the terminator. An
      // empty URI is accepted and gives Uri().
      if (Uri.find('\0') != std::string_view::npos) {
        break;
      }
      return "Uri(" + std::string(Uri) + ")";
    }
  }
  return std::nullopt;
}

// Expects a node that HdHasText has accepted, so whatever is not a GUID signature here is an MBR
// one, held in the first four signature bytes.
std::string GuidOrMbrSignature(const HARDDRIVE_DEVICE_PATH &Hd) {
  if (Hd.SignatureType == SIGNATURE_TYPE_GUID) {
    EFI_GUID Guid;
    std::memcpy(&Guid, Hd.Signature, sizeof(Guid));
    return "GPT," + GuidText(Guid);
  }
  UINT32 Signature;
  std::memcpy(&Signature, Hd.Signature, sizeof(Signature));
  return "MBR," + Hex(Signature);
}

// The text carries the partition scheme but not the MBR type byte, so only the pairs that the
// scheme implies have the HD(...) form.
bool HdHasText(const HARDDRIVE_DEVICE_PATH &Hd) {
  if (Hd.SignatureType == SIGNATURE_TYPE_GUID) {
    return Hd.MBRType == MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  }
  if (Hd.SignatureType == SIGNATURE_TYPE_MBR && Hd.MBRType == MBR_TYPE_PCAT) {
    // An MBR signature fills the first four bytes and the text shows no others, so anything
    // nonzero in the rest sends the node to the generic form.
    for (size_t Index = 4; Index < sizeof(Hd.Signature); Index++) {
      if (Hd.Signature[Index] != 0) {
        return false;
      }
    }
    return true;
  }
  return false;
}

// Returns UTF-16, unlike the other formatters, because file path nodes already hold UTF-16 names
// that must pass through unchanged.
std::optional<std::u16string> MediaText(const Node &Node, bool DisplayOnly, bool AllowShortcuts) {
  switch (Node.SubType()) {
    case MEDIA_HARDDRIVE_DP:
      if (auto Hd = Node.As<HARDDRIVE_DEVICE_PATH>();
          Hd && Node.Length() == sizeof(*Hd) && HdHasText(*Hd)) {
        // The partition number is decimal, but start and size are hexadecimal: partition 1
        // starting at block 2048 shows 1 and 0x800. Display-only text ends after the signature.
        std::string Text =
            "HD(" + std::to_string(Hd->PartitionNumber) + "," + GuidOrMbrSignature(*Hd);
        if (!DisplayOnly) {
          Text += "," + Hex(Hd->PartitionStart) + "," + Hex(Hd->PartitionSize);
        }
        return Widen(Text + ")");
      }
      break;
    case MEDIA_CDROM_DP:
      if (auto Cd = Node.As<CDROM_DEVICE_PATH>(); Cd && Node.Length() == sizeof(*Cd)) {
        std::string Text = "CDROM(" + Hex(Cd->BootEntry);
        if (!DisplayOnly) {
          Text += "," + Hex(Cd->PartitionStart) + "," + Hex(Cd->PartitionSize);
        }
        return Widen(Text + ")");
      }
      break;
    case MEDIA_VENDOR_DP:
      if (auto Text = VendorText(Node, "VenMedia", AllowShortcuts)) {
        return Widen(*Text);
      }
      break;
    case MEDIA_FILEPATH_DP: {
      // The name up to its NUL, which must be the node's last character.
      size_t Characters = (Node.Length() - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
      // An empty name field lacks even the NUL, and an odd byte count means half a character; both
      // are refused.
      if (Characters == 0 || (Node.Length() - SIZE_OF_FILEPATH_DEVICE_PATH) % sizeof(CHAR16) != 0) {
        break;
      }
      std::u16string Name(Characters, u'\0');
      std::memcpy(Name.data(), Node.Bytes() + SIZE_OF_FILEPATH_DEVICE_PATH,
                  Characters * sizeof(CHAR16));
      // The first NUL has to be the last character. For "A" and its NUL, Characters is 2 and find
      // returns 1, which matches; a missing NUL returns npos and an early one a smaller index.
      if (Name.find(u'\0') != Characters - 1) {
        break;
      }
      Name.pop_back();
      // A file path is its bare name, with no keyword or parentheses around it.
      return Name;
    }
    case MEDIA_PIWG_FW_FILE_DP:
      if (auto File = Node.As<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>();
          File && Node.Length() == sizeof(*File)) {
        return Widen("FvFile(" + GuidText(File->FvFileName) + ")");
      }
      break;
    case MEDIA_PIWG_FW_VOL_DP:
      if (auto Volume = Node.As<MEDIA_FW_VOL_DEVICE_PATH>();
          Volume && Node.Length() == sizeof(*Volume)) {
        return Widen("Fv(" + GuidText(Volume->FvName) + ")");
      }
      break;
    case MEDIA_RAM_DISK_DP:
      if (auto Disk = Node.As<MEDIA_RAM_DISK_DEVICE_PATH>();
          Disk && Node.Length() == sizeof(*Disk)) {
        // Each address is stored as two 32-bit halves, low half first, so {0, 1} gives
        // 0x100000000. The cast must come before the shift, as shifting a 32-bit value by 32 is
        // undefined.
        uint64_t Start = Disk->StartingAddr[0] | (uint64_t(Disk->StartingAddr[1]) << 32);
        uint64_t End = Disk->EndingAddr[0] | (uint64_t(Disk->EndingAddr[1]) << 32);
        std::string Fields = Hex(Start) + "," + Hex(End) + "," + std::to_string(Disk->Instance);
        for (const auto &Kind : kRamDiskKinds) {
          if (SameGuid(*Kind.Guid, Disk->TypeGuid)) {
            return Widen(std::string(Kind.Name) + "(" + Fields + ")");
          }
        }
        return Widen("RamDisk(" + Fields + "," + GuidText(Disk->TypeGuid) + ")");
      }
      break;
  }
  return std::nullopt;
}

std::optional<std::string> BbsText(const Node &Node, bool DisplayOnly) {
  auto Bbs = Node.As<BBS_BBS_DEVICE_PATH>();
  if (Node.SubType() != BBS_BBS_DP || !Bbs) {
    return std::nullopt;
  }
  std::string_view Description = Node.Tail(offsetof(BBS_BBS_DEVICE_PATH, String));
  // The description must end at its first NUL, and that NUL must be the node's last byte.
  // Separator characters are refused because the text has no way to quote them.
  if (Description.find('\0') != Description.size() - 1 ||
      Description.find_first_of(",()/") != std::string_view::npos) {
    return std::nullopt;
  }
  // Starts as the number and is replaced when the table knows the type, so unknown types stay
  // readable as hexadecimal.
  std::string Type = Hex(Bbs->DeviceType);
  for (const auto &Name : kBbsTypeNames) {
    if (Name.Type == Bbs->DeviceType) {
      Type = Name.Name;
    }
  }
  std::string Text =
      "BBS(" + Type + "," + std::string(Description.substr(0, Description.size() - 1));
  if (!DisplayOnly) {
    Text += "," + Hex(Bbs->StatusFlag);
  }
  return Text + ")";
}

std::u16string NodeText(const Node &Node, bool DisplayOnly, bool AllowShortcuts) {
  std::optional<std::string> Text;
  switch (Node.Type()) {
    case HARDWARE_DEVICE_PATH:
      Text = HardwareText(Node, AllowShortcuts);
      break;
    case ACPI_DEVICE_PATH:
      Text = AcpiText(Node);
      break;
    case MESSAGING_DEVICE_PATH:
      Text = MessagingText(Node, DisplayOnly, AllowShortcuts);
      break;
    case MEDIA_DEVICE_PATH:
      if (auto Media = MediaText(Node, DisplayOnly, AllowShortcuts)) {
        // Already UTF-16, so it bypasses the widening below. When MediaText gives nothing, Text
        // stays empty and the generic form is used.
        return *Media;
      }
      break;
    case BBS_DEVICE_PATH:
      Text = BbsText(Node, DisplayOnly);
      break;
  }
  return Widen(Text ? *Text : GenericText(Node));
}

// The extra character is the terminating NUL that c_str() guarantees. The caller owns the buffer,
// and the result is null when the pool cannot supply it.
CHAR16 *PoolText(const std::u16string &Text) {
  return (CHAR16 *)PoolCopy(Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
}

CHAR16 *EFIAPI ConvertDeviceNodeToText(CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                       BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Checked here because DeviceNodeText reads the header without a null test of its own.
  if (DeviceNode == nullptr) {
    return nullptr;
  }
  return PoolText(DeviceNodeText(DeviceNode, DisplayOnly, AllowShortcuts));
}

CHAR16 *EFIAPI ConvertDevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                       BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Null needs no separate test, since DevicePathText returns nothing for a null path as well as
  // for a malformed one.
  auto Text = DevicePathText(DevicePath, DisplayOnly, AllowShortcuts);
  return Text ? PoolText(*Text) : nullptr;
}

constexpr EFI_DEVICE_PATH_TO_TEXT_PROTOCOL kToText = {ConvertDeviceNodeToText,
                                                      ConvertDevicePathToText};

}  // namespace

std::u16string DeviceNodeText(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, bool DisplayOnly,
                              bool AllowShortcuts) {
  const auto *Bytes = (const uint8_t *)DeviceNode;
  // The length is stored low byte first and may be unaligned, so it is assembled from bytes.
  size_t Length = size_t(Bytes[2] | (Bytes[3] << 8));
  // A shorter length would make the formatters' unsigned subtractions wrap. Raising it to the
  // header size yields a node without data.
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    Length = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  }
  return NodeText(Node(Bytes, Length), DisplayOnly, AllowShortcuts);
}

std::optional<std::u16string> DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path, bool DisplayOnly,
                                             bool AllowShortcuts) {
  // The copy has node lengths of at least four and ends in a four-byte end node, which is what
  // lets the loop below step by length without checks of its own.
  std::vector<uint8_t> Bytes = DevicePathBytes(Path);
  if (Bytes.empty()) {
    return std::nullopt;
  }
  std::u16string Text;
  bool InstanceStart = true;
  // Stops before the final end node: for a 12-byte node plus the end, At = 12 gives 16 < 16, which
  // is false. A path that is just an end node yields empty text, not a missing result.
  for (size_t At = 0; At + END_DEVICE_PATH_LENGTH < Bytes.size();) {
    size_t Length = size_t(Bytes[At + 2] | (Bytes[At + 3] << 8));
    // The final end node is outside the loop, so an end type met here separates two instances.
    // Setting InstanceStart keeps a "/" from following the comma.
    if (Bytes[At] == END_DEVICE_PATH_TYPE) {
      Text += u',';
      InstanceStart = true;
    } else {
      if (!InstanceStart) {
        Text += u'/';
      }
      Text += NodeText(Node(&Bytes[At], Length), DisplayOnly, AllowShortcuts);
      InstanceStart = false;
    }
    At += Length;
  }
  return Text;
}

const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL &DevicePathToTextProtocol() { return kToText; }

}  // namespace kest::text
