// IPv6 over Ethernet as the host's IPv6 service and its peers build and read it: addresses
// derived from a MAC, the upper-layer checksum, ICMPv6 frames and neighbour messages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/net/Ipv4Frames.h"

namespace kest::net {

using Ip6Address = std::array<uint8_t, 16>;

inline constexpr uint16_t kIpv6EtherType = 0x86DD;
inline constexpr size_t kIpv6Header = 40;
inline constexpr uint8_t kIcmp6 = 58;
inline constexpr uint8_t kIcmp6EchoRequest = 128;
inline constexpr uint8_t kIcmp6EchoReply = 129;
inline constexpr uint8_t kNeighborSolicitation = 135;
inline constexpr uint8_t kNeighborAdvertisement = 136;
// Advertisement flags: solicited and override.
inline constexpr uint8_t kAdvertSolicited = 0x40;
inline constexpr uint8_t kAdvertOverride = 0x20;

// fe80::/64 with the modified EUI-64 of Mac.
Ip6Address LinkLocalFromMac(const MacBytes &Mac);
// ff02::1:ffXX:XXXX for Address.
Ip6Address SolicitedNode(const Ip6Address &Address);
// 33:33 and the group's last four bytes.
MacBytes MulticastMac(const Ip6Address &Group);
inline bool IsMulticast(const Ip6Address &Address) { return Address[0] == 0xFF; }

// The checksum of an upper-layer message over the IPv6 pseudo-header, as it is stored.
uint16_t Ipv6UpperChecksum(const Ip6Address &Source, const Ip6Address &Destination,
                           uint8_t NextHeader, const uint8_t *Data, size_t Size);

struct Ipv6Packet {
  MacBytes SourceMac;
  Ip6Address Source;
  Ip6Address Destination;
  uint8_t NextHeader;
  uint8_t HopLimit;
  std::vector<uint8_t> Payload;
};

// The IPv6 packet (header and payload) with its ICMPv6 checksum filled in.
std::vector<uint8_t> BuildIcmp6Packet(const Ip6Address &Source, const Ip6Address &Destination,
                                      uint8_t HopLimit, std::vector<uint8_t> Message);
Frame EthernetFrame(const MacBytes &To, const MacBytes &From, uint16_t Type,
                    const std::vector<uint8_t> &Payload);
// The packet of a well-formed IPv6 frame, trimmed to its payload length.
std::optional<Ipv6Packet> ParseIpv6Frame(const Frame &Bytes);
std::optional<Ipv6Packet> ParseIpv6(const uint8_t *Bytes, size_t Size);

// A solicitation (with the source's link-layer option) or an advertisement (with the target's).
std::vector<uint8_t> NeighborMessage(uint8_t Type, uint8_t Flags, const Ip6Address &Target,
                                     const MacBytes &Mac);
// The link-layer address option of a neighbour message, if any.
std::optional<MacBytes> NeighborLinkOption(const std::vector<uint8_t> &Message);

}  // namespace kest::net
