// Input: the frame acceptor behind the service's receive, header checks and the host cast,
// options and reassembly, and delivery of datagrams to the children that accept them.
#pragma once

#include "network/ipv4/Ip4Records.h"

// The receive callback of the link interface; Context is the service.
VOID Ip4AccpetFrame(IP4_CHILD *IpInstance, NBUF *Packet, EFI_STATUS IoStatus, UINT32 Flag,
                    VOID *Context);
// Queues the datagram for every child that accepts it and takes the packet.
[[nodiscard]] EFI_STATUS Ip4Demultiplex(IP4_NIC_SERVICE *IpSb, IP4_HEAD *Head, NBUF *Packet,
                                        UINT8 *Option, UINT32 OptionLen);
// Hands queued datagrams to the child's waiting receive tokens.
[[nodiscard]] EFI_STATUS Ip4InstanceDeliverPacket(IP4_CHILD *IpInstance);
// The header back in network order, in place.
IP4_HEAD *Ip4NtohHead(IP4_HEAD *Head);
