// The host side of `--net user`: the far end of the NIC's in-process cable, a gateway at
// 10.0.2.2 that answers ARP requests for its address and ICMP echo requests to it, and leases
// 10.0.2.15/24 by DHCP; over IPv6 it is fec0::2 and its link-local address, answering neighbour
// solicitations for them and ICMPv6 echo requests to them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/net/Ipv6Frames.h"
#include "host/net/Link.h"

namespace kest::net {

inline constexpr std::array<uint8_t, 4> kUserGatewayAddress = {10, 0, 2, 2};
inline constexpr std::array<uint8_t, 6> kUserGatewayMac = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
inline constexpr Ip6Address kUserGateway6 = {0xFE, 0xC0, 0, 0, 0, 0, 0, 0,
                                             0,    0,    0, 0, 0, 0, 0, 0x02};

// The answer of a host at Address with Mac to an ARP request for it or an ICMP echo request to
// it; nothing for any other frame.
std::optional<Frame> AnswerArpOrEcho(const Frame &Request, const std::array<uint8_t, 4> &Address,
                                     const std::array<uint8_t, 6> &Mac);

// The answer of a host with Addresses and Mac to a neighbour solicitation for one of them or an
// ICMPv6 echo request to one of them; nothing for any other frame or a bad checksum.
std::optional<Frame> AnswerNeighborOrEcho6(const Frame &Request,
                                           const std::vector<Ip6Address> &Addresses,
                                           const std::array<uint8_t, 6> &Mac);

class UserPeer {
 public:
  explicit UserPeer(FrameLink &Link) : Link_(Link) {}
  // Answers what has arrived; TRUE when it sent something.
  bool Serve();

 private:
  FrameLink &Link_;
};

}  // namespace kest::net
