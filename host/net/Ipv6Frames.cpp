// IPv6 frames for the host's IPv6 service and peers.
#include "host/net/Ipv6Frames.h"

#include <algorithm>
#include <cstring>

namespace kest::net {

// Builds and reads IPv6 packets as byte vectors, with all multi-byte fields in network order. For
// neighbour discovery, NeighborMessage lays out the ICMPv6 body, BuildIcmp6Packet adds the IPv6
// header and the checksum, and EthernetFrame adds the link header. Parsing runs the other way:
// ParseIpv6Frame checks the Ethernet part and leaves the IPv6 part to ParseIpv6. The functions
// keep no state between calls.
Ip6Address LinkLocalFromMac(const MacBytes &Mac) {
  Ip6Address Address = {0xFE, 0x80};
  // The XOR flips the universal/local bit, as modified EUI-64 asks: 52:54:00:12:34:56 gives
  // fe80::5054:ff:fe12:3456.
  Address[8] = static_cast<uint8_t>(Mac[0] ^ 0x02);
  Address[9] = Mac[1];
  Address[10] = Mac[2];
  Address[11] = 0xFF;
  Address[12] = 0xFE;
  Address[13] = Mac[3];
  Address[14] = Mac[4];
  Address[15] = Mac[5];
  return Address;
}

Ip6Address SolicitedNode(const Ip6Address &Address) {
  Ip6Address Group = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF};
  // Only the low 24 bits of the address enter the group, so addresses that share them share a
  // group: one ending in 12:3456 gives ff02::1:ff12:3456.
  std::copy(Address.begin() + 13, Address.end(), Group.begin() + 13);
  return Group;
}

MacBytes MulticastMac(const Ip6Address &Group) {
  return {0x33, 0x33, Group[12], Group[13], Group[14], Group[15]};
}

uint16_t Ipv6UpperChecksum(const Ip6Address &Source, const Ip6Address &Destination,
                           uint8_t NextHeader, const uint8_t *Data, size_t Size) {
  // The 40 bytes are the pseudo-header: two addresses, a 32-bit length, three zero bytes and the
  // next header. The vector starts zeroed, so bytes 36 to 38 need no write.
  std::vector<uint8_t> Pseudo(40 + Size);
  std::copy(Source.begin(), Source.end(), Pseudo.begin());
  std::copy(Destination.begin(), Destination.end(), Pseudo.begin() + 16);
  Pseudo[32] = static_cast<uint8_t>(Size >> 24);
  Pseudo[33] = static_cast<uint8_t>(Size >> 16);
  Pseudo[34] = static_cast<uint8_t>(Size >> 8);
  Pseudo[35] = static_cast<uint8_t>(Size);
  Pseudo[39] = NextHeader;
  // An empty message may come with a null Data, which memcpy must not be given.
  if (Size != 0) {
    std::memcpy(Pseudo.data() + 40, Data, Size);
  }
  return InternetChecksum(Pseudo.data(), Pseudo.size());
}

std::vector<uint8_t> BuildIcmp6Packet(const Ip6Address &Source, const Ip6Address &Destination,
                                      uint8_t HopLimit, std::vector<uint8_t> Message) {
  std::vector<uint8_t> Packet(kIpv6Header);
  Packet[0] = 0x60;
  WriteBe16(Packet.data() + 4, static_cast<uint16_t>(Message.size()));
  Packet[6] = kIcmp6;
  Packet[7] = HopLimit;
  std::copy(Source.begin(), Source.end(), Packet.begin() + 8);
  std::copy(Destination.begin(), Destination.end(), Packet.begin() + 24);
  // The checksum covers its own field, which must therefore be zero while the sum is taken.
  // Message is a by-value copy, so the caller's bytes stay as they were.
  WriteBe16(Message.data() + 2, 0);
  WriteBe16(Message.data() + 2,
            Ipv6UpperChecksum(Source, Destination, kIcmp6, Message.data(), Message.size()));
  Packet.insert(Packet.end(), Message.begin(), Message.end());
  return Packet;
}

Frame EthernetFrame(const MacBytes &To, const MacBytes &From, uint16_t Type,
                    const std::vector<uint8_t> &Payload) {
  Frame Bytes(kFrameHeader);
  std::copy(To.begin(), To.end(), Bytes.begin());
  std::copy(From.begin(), From.end(), Bytes.begin() + 6);
  WriteBe16(Bytes.data() + 12, Type);
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return Bytes;
}

std::optional<Ipv6Packet> ParseIpv6(const uint8_t *Bytes, size_t Size) {
  if (Size < kIpv6Header || (Bytes[0] >> 4) != 6) {
    return std::nullopt;
  }
  size_t Length = ReadBe16(Bytes + 4);
  // Length comes from the packet itself and must fit in what was received. Bytes beyond it, such
  // as Ethernet padding, are left out of Payload.
  if (kIpv6Header + Length > Size) {
    return std::nullopt;
  }
  Ipv6Packet Packet = {};
  std::copy(Bytes + 8, Bytes + 24, Packet.Source.begin());
  std::copy(Bytes + 24, Bytes + 40, Packet.Destination.begin());
  // Extension headers are not walked: NextHeader is the fixed header's own field, and whatever
  // follows that header stays in Payload.
  Packet.NextHeader = Bytes[6];
  Packet.HopLimit = Bytes[7];
  Packet.Payload.assign(Bytes + kIpv6Header, Bytes + kIpv6Header + Length);
  return Packet;
}

std::optional<Ipv6Packet> ParseIpv6Frame(const Frame &Bytes) {
  if (Bytes.size() < kFrameHeader || ReadBe16(Bytes.data() + 12) != kIpv6EtherType) {
    return std::nullopt;
  }
  std::optional<Ipv6Packet> Packet =
      ParseIpv6(Bytes.data() + kFrameHeader, Bytes.size() - kFrameHeader);
  // ParseIpv6 sees no link header and leaves SourceMac zero, so it is filled in here.
  if (Packet) {
    std::copy(Bytes.begin() + 6, Bytes.begin() + 12, Packet->SourceMac.begin());
  }
  return Packet;
}

std::vector<uint8_t> NeighborMessage(uint8_t Type, uint8_t Flags, const Ip6Address &Target,
                                     const MacBytes &Mac) {
  // Eight bytes of ICMPv6 header and flags, the 16-byte target and one 8-byte option make 32. The
  // checksum at bytes 2 and 3 stays zero until BuildIcmp6Packet fills it.
  std::vector<uint8_t> Message(32);
  Message[0] = Type;
  Message[4] = Flags;
  std::copy(Target.begin(), Target.end(), Message.begin() + 8);
  // Option type 1 carries the source's link-layer address and type 2 the target's. The length
  // after it counts units of 8 bytes.
  Message[24] = Type == kNeighborSolicitation ? 1 : 2;
  Message[25] = 1;
  std::copy(Mac.begin(), Mac.end(), Message.begin() + 26);
  return Message;
}

std::optional<MacBytes> NeighborLinkOption(const std::vector<uint8_t> &Message) {
  for (size_t At = 24; At + 2 <= Message.size();) {
    size_t Length = static_cast<size_t>(Message[At + 1]) * 8;
    // A zero length would keep At in place for good, and a length past the end would read outside
    // the message. Either ends the search without a result.
    if (Length == 0 || At + Length > Message.size()) {
      break;
    }
    if ((Message[At] == 1 || Message[At] == 2) && Length >= 8) {
      MacBytes Mac;
      std::copy(Message.begin() + static_cast<long>(At) + 2,
                Message.begin() + static_cast<long>(At) + 8, Mac.begin());
      return Mac;
    }
    At += Length;
  }
  return std::nullopt;
}

}  // namespace kest::net
