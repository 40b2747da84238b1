// IGMP version 1 and 2 host behaviour (RFC 1112, RFC 2236): the service's groups, reports on
// join and on queries after a delay, leaves, and suppression by other members' reports.
#pragma once

#include "network/ipv4/Ip4Records.h"

inline constexpr UINT8 IGMP_MEMBERSHIP_QUERY = 0x11;
inline constexpr UINT8 IGMP_V1_MEMBERSHIP_REPORT = 0x12;
inline constexpr UINT8 IGMP_V2_MEMBERSHIP_REPORT = 0x16;
inline constexpr UINT8 IGMP_LEAVE_GROUP = 0x17;
inline constexpr INTN IGMP_V1ROUTER_PRESENT = 400;
inline constexpr INTN IGMP_UNSOLICITED_REPORT = 10;

#pragma pack(push, 1)
struct IGMP_HEAD {
  UINT8 Type;
  UINT8 MaxRespTime;
  UINT16 Checksum;
  IP4_ADDR Group;
};
#pragma pack(pop)
static_assert(sizeof(IGMP_HEAD) == 8);

// The all-systems group, joined at service start.
[[nodiscard]] EFI_STATUS Ip4InitIgmp(IP4_NIC_SERVICE *IpSb);
VOID Ip4FreeIgmpGroups(IP4_NIC_SERVICE *IpSb);
IGMP_GROUP_RECORD *Ip4FindGroup(IP4_NIC_SERVICE *IpSb, IP4_ADDR Address);
[[nodiscard]] EFI_STATUS Ip4JoinGroup(IP4_CHILD *IpInstance, IP4_ADDR Address);
[[nodiscard]] EFI_STATUS Ip4LeaveGroup(IP4_CHILD *IpInstance, IP4_ADDR Address);
// Takes the packet (the IPv4 header already removed).
[[nodiscard]] EFI_STATUS Ip4IgmpHandle(IP4_NIC_SERVICE *IpSb, IP4_HEAD *Head, NBUF *Packet);
// One second passes.
VOID Ip4IgmpTicking(IP4_NIC_SERVICE *IpSb);
