// The Internet checksum (RFC 1071): ones'-complement sums of byte blocks and of packets, and the
// pseudo-headers of TCP and UDP over IPv4 and IPv6.
#pragma once

#include "support/net/NetBuffer.h"

// The 16-bit ones'-complement sum, not complemented, of the block read as little-endian 16-bit
// words in memory order; an odd last byte counts as a low byte. A block that carries a correct
// checksum sums to 0xFFFF.
UINT16 NetBlockOnesSum(const VOID *Bulk, UINTN Len);
// The same over all data of a packet.
UINT16 NbufOnesSum(NBUF *Nbuf);
// The ones'-complement sum of two sums.
UINT16 NetAddChecksum(UINT16 Checksum1, UINT16 Checksum2);
// The sum of the IPv4 pseudo-header: addresses in network order, the protocol and the
// transport length (host order).
UINT16 NetPseudoHeadChecksum(UINT32 Src, UINT32 Dst, UINT8 Proto, UINT16 Len);
// The sum of the IPv6 pseudo-header (RFC 8200, 8.1); Len in host order.
UINT16 NetIp6PseudoHeadChecksum(const EFI_IPv6_ADDRESS *Src, const EFI_IPv6_ADDRESS *Dst,
                                UINT8 NextHeader, UINT32 Len);
