// IPv4 datagrams and Ethernet frames as the tests' peers build and read them, independently of
// the driver's own code: headers, ICMP echo, fragments and a plain reassembler.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kest::test {

using Bytes = std::vector<uint8_t>;
using Ip4 = std::array<uint8_t, 4>;
using Mac = std::array<uint8_t, 6>;

inline constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

uint16_t Sum16(const uint8_t *Data, size_t Size);  // the complemented Internet checksum

struct Ip4Fields {
  Ip4 Src;
  Ip4 Dst;
  uint8_t Protocol = 1;
  uint16_t Id = 1;
  uint16_t Fragment = 0;  // flags and offset, host order
  uint8_t Ttl = 64;
  Bytes Options;
};
inline Ip4Fields Header(const Ip4 &Src, const Ip4 &Dst, uint8_t Protocol, uint16_t Id) {
  Ip4Fields Fields;
  Fields.Src = Src;
  Fields.Dst = Dst;
  Fields.Protocol = Protocol;
  Fields.Id = Id;
  return Fields;
}
// A whole datagram: header (checksum filled) and payload.
Bytes Datagram(const Ip4Fields &Fields, const Bytes &Payload);
Bytes EchoRequest(uint16_t Id, uint16_t Sequence, size_t DataSize);
// Frames of Datagram, cut into fragments of at most Mtu bytes (Mtu 0: one frame).
Bytes Ethernet(const Mac &To, const Mac &From, uint16_t Type, const Bytes &Payload);
std::vector<Bytes> Fragments(const Bytes &Datagram, size_t Mtu);

struct Parsed {
  Ip4 Src;
  Ip4 Dst;
  uint8_t Protocol;
  uint16_t Id;
  uint16_t Fragment;
  uint8_t Ttl;
  size_t HeaderLength;
  Bytes Options;
  Bytes Payload;
  bool ChecksumOk;
};
// The IPv4 datagram in an Ethernet frame.
std::optional<Parsed> ParseFrame(const Bytes &Frame);

// Gathers fragments by (source, id) and gives back whole datagrams.
class Reassembler {
 public:
  std::optional<Parsed> Add(const Parsed &Fragment);

 private:
  struct Pending {
    Parsed First;
    std::map<size_t, Bytes> Parts;
    size_t Total = 0;
  };
  std::map<std::pair<Ip4, uint16_t>, Pending> Pending_;
};

}  // namespace kest::test
