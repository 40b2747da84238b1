// The IPv4 child protocol: the eight members of EFI_IP4_PROTOCOL over one child record, its
// transmit and receive token maps, and the transmit time-out.
#pragma once

#include "network/ipv4/Ip4Records.h"

inline constexpr UINT32 IP4_ICMP_TYPE_COUNT = 23;

VOID Ip4InitProtocol(IP4_NIC_SERVICE *IpSb, IP4_CHILD *IpInstance);
// Cancels the tokens, leaves the groups, lets go of the interface and the routing tables.
[[nodiscard]] EFI_STATUS Ip4CleanProtocol(IP4_CHILD *IpInstance);
// One second passes for the child's pending transmits.
VOID Ip4SentPacketTicking(IP4_CHILD *IpInstance);
// One second passes for the child's queued datagrams.
VOID Ip4ReceivedPacketTicking(IP4_CHILD *IpInstance);
