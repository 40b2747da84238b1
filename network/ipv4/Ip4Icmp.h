// ICMP of the IPv4 service: echo requests answered, redirects applied to the children's route
// caches, other messages passed to the children that accept them.
#pragma once

#include "network/ipv4/Ip4Records.h"

inline constexpr UINT8 ICMP_INVALID_MESSAGE = 0;
inline constexpr UINT8 ICMP_ERROR_MESSAGE = 1;
inline constexpr UINT8 ICMP_QUERY_MESSAGE = 2;

inline constexpr UINT8 ICMP_ECHO_REPLY = 0;
inline constexpr UINT8 ICMP_REDIRECT = 5;
inline constexpr UINT8 ICMP_ECHO_REQUEST = 8;
inline constexpr UINT8 ICMP_TYPE_MAX = 16;

#pragma pack(push, 1)
struct IP4_ICMP_HEAD {
  UINT8 Type;
  UINT8 Code;
  UINT16 Checksum;
};
// An error message: the 4-byte field (a redirect's gateway) and the offending header.
struct IP4_ICMP_ERROR_HEAD {
  IP4_ICMP_HEAD Head;
  UINT32 Fourth;
  IP4_HEAD IpHead;
};
#pragma pack(pop)
static_assert(sizeof(IP4_ICMP_ERROR_HEAD) == 28);

// The class of a message type; types past 16 are invalid.
UINT8 Ip4IcmpClass(UINT8 Type);
// Takes the packet (the IPv4 header already removed).
[[nodiscard]] EFI_STATUS Ip4IcmpHandle(IP4_NIC_SERVICE *IpSb, IP4_HEAD *Head, NBUF *Packet);
