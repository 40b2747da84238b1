// IPv4 and IPv6 address tests, the prefix masks and byte order. IPv4 addresses are 32-bit
// values in host order (the first octet in the top bits); IPv6 addresses are 16 bytes in
// network order.
#pragma once

#include "Uefi/BaseType.h"

using IP4_ADDR = UINT32;

inline constexpr INTN IP4_ADDR_CLASSA = 1;
inline constexpr INTN IP4_ADDR_CLASSB = 2;
inline constexpr INTN IP4_ADDR_CLASSC = 3;
inline constexpr INTN IP4_ADDR_CLASSD = 4;
inline constexpr INTN IP4_ADDR_CLASSE = 5;

inline constexpr INTN IP4_MASK_MAX = 32;
// The prefix length given for a mask that is not a contiguous run of leading ones.
inline constexpr INTN IP4_MASK_NUM = 33;

// Index = prefix length: 0x00000000, 0x80000000, ... 0xFFFFFFFF.
extern const IP4_ADDR gIp4AllMasks[IP4_MASK_NUM];

constexpr UINT16 NTOHS(UINT16 Value) { return (UINT16)((Value << 8) | (Value >> 8)); }
constexpr UINT16 HTONS(UINT16 Value) { return NTOHS(Value); }
constexpr UINT32 NTOHL(UINT32 Value) {
  return ((Value & 0xFF) << 24) | ((Value & 0xFF00) << 8) | ((Value >> 8) & 0xFF00) | (Value >> 24);
}
constexpr UINT32 HTONL(UINT32 Value) { return NTOHL(Value); }

// 0..32, or 33 for a mask with a gap.
INTN NetMaskToPrefixLength(IP4_ADDR NetMask);
INTN NetIp4AddressClass(IP4_ADDR Address);
// TRUE for an address a host may hold under NetMask: not 0 or the limited broadcast, of class A,
// B or C, with a contiguous mask, and a host part that is neither all zero nor all one (a /31
// or /32 has no such host parts).
BOOLEAN NetIp4IsUnicastAddress(IP4_ADDR Address, IP4_ADDR NetMask);
BOOLEAN NetIp6IsUnspecified(const EFI_IPv6_ADDRESS *Ip6);
BOOLEAN NetIp6IsLinkLocal(const EFI_IPv6_ADDRESS *Ip6);
