// Output: one datagram to one or more frames on a link interface, with the interface and next
// hop chosen, the identification filled, and fragments sliced from the payload without copies.
#pragma once

#include "network/ipv4/Ip4Records.h"

// Head describes the header in host order; output fills its length, version, identification
// and fragment field. Callback gets the frame that carries the packet's own storage.
[[nodiscard]] EFI_STATUS Ip4Output(IP4_NIC_SERVICE *IpSb, IP4_CHILD *IpInstance, NBUF *Packet,
                                   IP4_HEAD *Head, UINT8 *Option, UINT32 OptLen, IP4_ADDR GateWay,
                                   IP4_FRAME_CALLBACK Callback, VOID *Context);
// Builds the wire header (and this fragment's options) in the packet's head room.
[[nodiscard]] EFI_STATUS Ip4PrependHead(NBUF *Packet, const IP4_HEAD *Head, UINT8 *Option,
                                        UINT32 OptLen);
// The completion of the driver's own frames: releases the packet.
VOID Ip4SysPacketSent(IP4_CHILD *IpInstance, NBUF *Packet, EFI_STATUS IoStatus, UINT32 LinkFlag,
                      VOID *Context);
