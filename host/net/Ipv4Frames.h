// IPv4 and UDP over Ethernet as the host's small peers and clients build and read them: the
// Internet checksum in network order, UDP datagrams in frames, and their parts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/net/Link.h"

namespace kest::net {

using Ip4Address = std::array<uint8_t, 4>;
using MacBytes = std::array<uint8_t, 6>;

inline constexpr uint16_t kIpv4EtherType = 0x0800;
inline constexpr uint16_t kArpEtherType = 0x0806;
inline constexpr size_t kFrameHeader = 14;

uint16_t ReadBe16(const uint8_t *Bytes);
void WriteBe16(uint8_t *Bytes, uint16_t Value);
// The complement of the ones'-complement sum, as it is stored in a header.
uint16_t InternetChecksum(const uint8_t *Bytes, size_t Size);

struct UdpDatagram {
  MacBytes SourceMac;
  Ip4Address Source;
  Ip4Address Destination;
  uint16_t SourcePort;
  uint16_t DestinationPort;
  std::vector<uint8_t> Payload;
};

// A frame with an IPv4 header (time to live 64, no options) and a UDP header without checksum.
Frame BuildUdpFrame(const MacBytes &To, const MacBytes &From, const UdpDatagram &Datagram);
// The datagram of a frame that holds a well-formed IPv4 UDP packet.
std::optional<UdpDatagram> ParseUdpFrame(const Frame &Bytes);

}  // namespace kest::net
