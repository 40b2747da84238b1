// IPv4 and UDP frames of the host's peers and clients.
#include "host/net/Ipv4Frames.h"

#include <algorithm>

namespace kest::net {

namespace {

// Builds and parses Ethernet frames that carry one UDP datagram over IPv4. Both directions share
// the big-endian helpers and the checksum routine, so multi-byte fields are in network order
// whatever the host's byte order. The parser returns an empty optional for a frame that fails its
// checks.
constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr uint8_t kUdpProtocol = 17;

}  // namespace

uint16_t ReadBe16(const uint8_t *Bytes) {
  return static_cast<uint16_t>((Bytes[0] << 8) | Bytes[1]);
}

void WriteBe16(uint8_t *Bytes, uint16_t Value) {
  Bytes[0] = static_cast<uint8_t>(Value >> 8);
  Bytes[1] = static_cast<uint8_t>(Value);
}

// One's complement sum of big-endian 16-bit words, inverted. Run over a header that already holds
// its correct checksum, it returns 0, which ParseUdpFrame relies on.
uint16_t InternetChecksum(const uint8_t *Bytes, size_t Size) {
  uint32_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum += ReadBe16(Bytes + Index);
  }
  if (Size % 2 != 0) {
    // An odd last byte counts as the high half of a word padded with zero.
    Sum += static_cast<uint32_t>(Bytes[Size - 1] << 8);
  }
  // One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return static_cast<uint16_t>(~Sum);
}

// The source MAC comes from From; Datagram.SourceMac is not read.
Frame BuildUdpFrame(const MacBytes &To, const MacBytes &From, const UdpDatagram &Datagram) {
  size_t UdpLength = kUdpHeader + Datagram.Payload.size();
  Frame Bytes(kFrameHeader + kIpHeader + UdpLength, 0);
  std::copy(To.begin(), To.end(), Bytes.begin());
  std::copy(From.begin(), From.end(), Bytes.begin() + 6);
  WriteBe16(&Bytes[12], kIpv4EtherType);
  uint8_t *Ip = &Bytes[kFrameHeader];
  // Version 4, header length 5 words of 4 bytes, so 20 bytes without options.
  Ip[0] = 0x45;
  WriteBe16(Ip + 2, static_cast<uint16_t>(kIpHeader + UdpLength));
  Ip[8] = 64;
  Ip[9] = kUdpProtocol;
  std::copy(Datagram.Source.begin(), Datagram.Source.end(), Ip + 12);
  std::copy(Datagram.Destination.begin(), Datagram.Destination.end(), Ip + 16);
  // Must follow the other header writes, while the checksum field is still zero.
  WriteBe16(Ip + 10, InternetChecksum(Ip, kIpHeader));
  uint8_t *Udp = Ip + kIpHeader;
  WriteBe16(Udp, Datagram.SourcePort);
  WriteBe16(Udp + 2, Datagram.DestinationPort);
  // The UDP checksum after this stays zero, which in IPv4 means none was computed.
  WriteBe16(Udp + 4, static_cast<uint16_t>(UdpLength));
  std::copy(Datagram.Payload.begin(), Datagram.Payload.end(), Udp + kUdpHeader);
  return Bytes;
}

std::optional<UdpDatagram> ParseUdpFrame(const Frame &Bytes) {
  if (Bytes.size() < kFrameHeader + kIpHeader + kUdpHeader ||
      ReadBe16(&Bytes[12]) != kIpv4EtherType) {
    return std::nullopt;
  }
  const uint8_t *Ip = &Bytes[kFrameHeader];
  size_t HeaderLength = static_cast<size_t>(Ip[0] & 0x0F) * 4;
  size_t Total = ReadBe16(Ip + 2);
  // The length tests come before the checksum, so it reads only bytes inside the frame. Total may
  // be smaller than the frame, which admits Ethernet padding. The mask 0x3FFF rejects fragments
  // but ignores the don't-fragment bit.
  if ((Ip[0] >> 4) != 4 || HeaderLength < kIpHeader || Total < HeaderLength + kUdpHeader ||
      kFrameHeader + Total > Bytes.size() || Ip[9] != kUdpProtocol ||
      InternetChecksum(Ip, HeaderLength) != 0 || (ReadBe16(Ip + 6) & 0x3FFF) != 0) {
    return std::nullopt;
  }
  const uint8_t *Udp = Ip + HeaderLength;
  size_t UdpLength = ReadBe16(Udp + 4);
  if (UdpLength < kUdpHeader || HeaderLength + UdpLength > Total) {
    return std::nullopt;
  }
  UdpDatagram Datagram;
  std::copy(Bytes.begin() + 6, Bytes.begin() + 12, Datagram.SourceMac.begin());
  std::copy(Ip + 12, Ip + 16, Datagram.Source.begin());
  std::copy(Ip + 16, Ip + 20, Datagram.Destination.begin());
  Datagram.SourcePort = ReadBe16(Udp);
  Datagram.DestinationPort = ReadBe16(Udp + 2);
  // Sized by the UDP length, so trailing padding stays out of the payload; a length of 8 gives an
  // empty one.
  Datagram.Payload.assign(Udp + kUdpHeader, Udp + UdpLength);
  return Datagram;
}

}  // namespace kest::net
