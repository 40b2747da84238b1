// The user-mode gateway peer.
#include "host/net/UserPeer.h"

#include "host/net/Ipv4Frames.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kest::net {

namespace {

// Plays the far end of the cable: it takes each frame waiting on the link, builds at most one
// reply to it and sends that back. Serve offers a frame to the ARP and ICMP echo answers, then to
// DHCP, then to IPv6, and the first that returns a frame wins. An answer function returns nothing
// for a frame it does not handle, which is what lets the next one try. No state is kept between
// frames, so a reply depends on the request and the gateway's fixed addresses alone.
constexpr uint16_t kArpType = kArpEtherType;
constexpr uint16_t kIpv4Type = kIpv4EtherType;
constexpr size_t kEthernet = kFrameHeader;

// The caller has already checked for a full Ethernet header. An ARP body for Ethernet and IPv4 is
// 28 bytes: 8 of fixed fields, then a 6-byte MAC and a 4-byte address for the sender and again for
// the target. The size test comes first, so the field reads after it stay inside the frame.
std::optional<Frame> AnswerArp(const Frame &Request, const std::array<uint8_t, 4> &Address,
                               const std::array<uint8_t, 6> &Mac) {
  const uint8_t *Arp = Request.data() + kEthernet;
  if (Request.size() < kEthernet + 28 || ReadBe16(Arp) != 1 || ReadBe16(Arp + 2) != kIpv4Type ||
      ReadBe16(Arp + 6) != 1 || !std::equal(Address.begin(), Address.end(), Arp + 24)) {
    return std::nullopt;
  }
  Frame Reply(kEthernet + 28);
  // The reply goes to the sender MAC inside the ARP body, not to the source in the Ethernet
  // header.
  std::memcpy(Reply.data(), Arp + 8, 6);
  std::copy(Mac.begin(), Mac.end(), Reply.begin() + 6);
  WriteBe16(Reply.data() + 12, kArpType);
  uint8_t *Answer = Reply.data() + kEthernet;
  // The first 6 bytes (hardware type, protocol type and the two lengths) are the same in a reply;
  // the operation after them changes from 1, request, to 2, reply.
  std::memcpy(Answer, Arp, 6);
  WriteBe16(Answer + 6, 2);
  std::copy(Mac.begin(), Mac.end(), Answer + 8);
  std::copy(Address.begin(), Address.end(), Answer + 14);
  // The asker's MAC and address, 10 bytes at offset 8, become the target fields at offset 18.
  std::memcpy(Answer + 18, Arp + 8, 10);
  return Reply;
}

std::optional<Frame> AnswerEcho(const Frame &Request, const std::array<uint8_t, 4> &Address,
                                const std::array<uint8_t, 6> &Mac) {
  const uint8_t *Ip = Request.data() + kEthernet;
  if (Request.size() < kEthernet + 20 || (Ip[0] >> 4) != 4) {
    return std::nullopt;
  }
  // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, the
  // minimum; options make it longer.
  size_t HeaderLength = static_cast<size_t>(Ip[0] & 0x0F) * 4;
  size_t Total = ReadBe16(Ip + 2);
  // The order matters: the length tests prove that the header and 8 bytes of ICMP are in the frame
  // before Ip[HeaderLength], the ICMP type, is read. A header summed together with its own
  // checksum gives 0 when it is intact.
  if (HeaderLength < 20 || Total < HeaderLength + 8 || kEthernet + Total > Request.size() ||
      Ip[9] != 1 || !std::equal(Address.begin(), Address.end(), Ip + 16) || Ip[HeaderLength] != 8 ||
      InternetChecksum(Ip, HeaderLength) != 0) {
    return std::nullopt;
  }
  // Copying up to Total drops Ethernet padding: a 60-byte frame with a total length of 28 gives a
  // reply of 14 + 28 = 42 bytes. The copy also carries over the echo identifier, sequence number
  // and data, which the asker uses to match the reply.
  Frame Reply(Request.begin(), Request.begin() + static_cast<long>(kEthernet + Total));
  std::memcpy(Reply.data(), Request.data() + 6, 6);
  std::copy(Mac.begin(), Mac.end(), Reply.begin() + 6);
  uint8_t *Out = Reply.data() + kEthernet;
  // Both addresses are read from the request, so the swap needs no temporary.
  std::memcpy(Out + 16, Ip + 12, 4);
  std::memcpy(Out + 12, Ip + 16, 4);
  Out[8] = 64;
  // The checksum field lies inside the summed bytes, so it must be zero while the sum is taken,
  // and the sum must come after the other header changes. The ICMP checksum below follows the same
  // rule.
  WriteBe16(Out + 10, 0);
  WriteBe16(Out + 10, InternetChecksum(Out, HeaderLength));
  uint8_t *Icmp = Out + HeaderLength;
  Icmp[0] = 0;
  WriteBe16(Icmp + 2, 0);
  WriteBe16(Icmp + 2, InternetChecksum(Icmp, Total - HeaderLength));
  return Reply;
}

constexpr uint16_t kDhcpServerPort = 67;
constexpr uint16_t kDhcpClientPort = 68;
// Options start after the 236 fixed bytes of a BOOTP message and the 4 magic bytes.
constexpr size_t kDhcpOptions = 240;
constexpr uint8_t kDhcpMagic[4] = {0x63, 0x82, 0x53, 0x63};
constexpr uint8_t kDhcpDiscover = 1;
constexpr uint8_t kDhcpOffer = 2;
constexpr uint8_t kDhcpRequest = 3;
constexpr uint8_t kDhcpAck = 5;

// The message type (option 53) of a BOOTP request, 0 when there is none.
uint8_t DhcpMessageType(const std::vector<uint8_t> &Message) {
  // Pad options (0) are a single byte without a length; others are code, length, value. For 53, 1,
  // 3 at offset 240 the value ends at 240 + 2 + 1 = 243, so the message needs at least 243 bytes
  // and the type is 3. The end mark, or an option running past the message, stops the walk.
  for (size_t At = kDhcpOptions; At < Message.size();) {
    uint8_t Code = Message[At];
    if (Code == 0) {
      At++;
      continue;
    }
    if (Code == 255 || At + 1 >= Message.size() || At + 2 + Message[At + 1] > Message.size()) {
      break;
    }
    if (Code == 53 && Message[At + 1] == 1) {
      return Message[At + 2];
    }
    At += 2 + Message[At + 1];
  }
  return 0;
}

// The gateway's DHCP server: one lease, 10.0.2.15/24, with itself as router and 10.0.2.3 as
// name server.
std::optional<Frame> AnswerDhcp(const Frame &Request, const std::array<uint8_t, 4> &Address,
                                const std::array<uint8_t, 6> &Mac) {
  std::optional<UdpDatagram> Datagram = ParseUdpFrame(Request);
  // The size test must precede the reads of byte 0 (1 means a request) and of the magic at 236.
  if (!Datagram || Datagram->DestinationPort != kDhcpServerPort ||
      Datagram->Payload.size() < kDhcpOptions || Datagram->Payload[0] != 1 ||
      !std::equal(kDhcpMagic, kDhcpMagic + 4, Datagram->Payload.begin() + 236)) {
    return std::nullopt;
  }
  uint8_t Type = DhcpMessageType(Datagram->Payload);
  if (Type != kDhcpDiscover && Type != kDhcpRequest) {
    return std::nullopt;
  }
  // Starting from the request's fixed part keeps the transaction id, flags and client hardware
  // address, by which the client recognises its reply.
  std::vector<uint8_t> Reply(Datagram->Payload.begin(), Datagram->Payload.begin() + kDhcpOptions);
  Reply[0] = 2;
  // Clears the four address fields at 12 to 27; then 16 gets the leased address and 20 the
  // server's, leaving the client and relay addresses zero.
  std::fill(Reply.begin() + 12, Reply.begin() + 28, 0);
  const uint8_t Lease[4] = {10, 0, 2, 15};
  std::copy(Lease, Lease + 4, Reply.begin() + 16);
  std::copy(Address.begin(), Address.end(), Reply.begin() + 20);
  // Code, length, value: message type, server id, lease time (0x00015180 = 86400 seconds, one
  // day), subnet mask, router, name server, end.
  const uint8_t Options[] = {53,         1,          Type == kDhcpDiscover ? kDhcpOffer : kDhcpAck,
                             54,         4,          Address[0],
                             Address[1], Address[2], Address[3],
                             51,         4,          0,
                             1,          0x51,       0x80,
                             1,          4,          255,
                             255,        255,        0,
                             3,          4,          Address[0],
                             Address[1], Address[2], Address[3],
                             6,          4,          10,
                             0,          2,          3,
                             255};
  Reply.insert(Reply.end(), std::begin(Options), std::end(Options));
  // Sent to the broadcast address, since the client may not have an address yet.
  UdpDatagram Answer{Mac, Address, {255, 255, 255, 255}, kDhcpServerPort, kDhcpClientPort, Reply};
  return BuildUdpFrame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Mac, Answer);
}

}  // namespace

std::optional<Frame> AnswerNeighborOrEcho6(const Frame &Request,
                                           const std::vector<Ip6Address> &Addresses,
                                           const std::array<uint8_t, 6> &Mac) {
  std::optional<Ipv6Packet> Packet = ParseIpv6Frame(Request);
  // The length test comes first, so the type byte exists; a checksum over the message with its own
  // checksum field included is 0 when intact.
  if (!Packet || Packet->NextHeader != kIcmp6 || Packet->Payload.size() < 8 ||
      Ipv6UpperChecksum(Packet->Source, Packet->Destination, kIcmp6, Packet->Payload.data(),
                        Packet->Payload.size()) != 0) {
    return std::nullopt;
  }
  auto Ours = [&](const Ip6Address &Address) {
    return std::find(Addresses.begin(), Addresses.end(), Address) != Addresses.end();
  };
  const std::vector<uint8_t> &Message = Packet->Payload;
  // A solicitation has 8 bytes before its 16-byte target, hence 24. Routers lower the hop limit,
  // so 255 shows that the message came from this link.
  if (Message[0] == kNeighborSolicitation && Message.size() >= 24 && Packet->HopLimit == 255) {
    Ip6Address Target;
    std::copy(Message.begin() + 8, Message.begin() + 24, Target.begin());
    std::optional<MacBytes> Asker = NeighborLinkOption(Message);
    // The target is compared, not the packet's destination, because solicitations normally go to a
    // multicast address.
    if (!Ours(Target) || !Asker) {
      return std::nullopt;
    }
    return EthernetFrame(
        *Asker, Mac, kIpv6EtherType,
        BuildIcmp6Packet(Target, Packet->Source, 255,
                         NeighborMessage(kNeighborAdvertisement, kAdvertSolicited | kAdvertOverride,
                                         Target, Mac)));
  }
  // Here the destination itself must be ours, as it becomes the source of the reply.
  if (Message[0] == kIcmp6EchoRequest && Ours(Packet->Destination)) {
    std::vector<uint8_t> Reply = Message;
    Reply[0] = kIcmp6EchoReply;
    return EthernetFrame(Packet->SourceMac, Mac, kIpv6EtherType,
                         BuildIcmp6Packet(Packet->Destination, Packet->Source, 64, Reply));
  }
  return std::nullopt;
}

std::optional<Frame> AnswerArpOrEcho(const Frame &Request, const std::array<uint8_t, 4> &Address,
                                     const std::array<uint8_t, 6> &Mac) {
  // Guards the type read at offset 12 and the 14-byte header that both answer functions skip.
  if (Request.size() < kEthernet) {
    return std::nullopt;
  }
  uint16_t Type = ReadBe16(Request.data() + 12);
  return Type == kArpType    ? AnswerArp(Request, Address, Mac)
         : Type == kIpv4Type ? AnswerEcho(Request, Address, Mac)
                             : std::nullopt;
}

bool UserPeer::Serve() {
  bool Sent = false;
  while (std::optional<Frame> Next = Link_.Receive()) {
    std::optional<Frame> Reply = AnswerArpOrEcho(*Next, kUserGatewayAddress, kUserGatewayMac);
    if (!Reply) {
      Reply = AnswerDhcp(*Next, kUserGatewayAddress, kUserGatewayMac);
    }
    if (!Reply) {
      Reply = AnswerNeighborOrEcho6(*Next, {kUserGateway6, LinkLocalFromMac(kUserGatewayMac)},
                                    kUserGatewayMac);
    }
    if (Reply) {
      // Send stands left of the || so that it still runs once Sent is true; swapped, replies after
      // the first success would not be sent.
      Sent = Link_.Send(*Reply) || Sent;
    }
  }
  return Sent;
}

}  // namespace kest::net
