// The link interface: one station address over the controller's managed network, next hops
// resolved with ARP (frames wait in per-address queues meanwhile), one receive kept posted for
// the service, and frames cancelled on request.
#pragma once

#include "network/ipv4/Ip4Records.h"

// Matches a pending frame for Ip4CancelFrames.
using IP4_FRAME_TO_CANCEL = BOOLEAN (*)(IP4_FRAME_TX_TOKEN *Frame, VOID *Context);

IP4_LINK_INTERFACE *Ip4CreateInterface(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller,
                                       EFI_HANDLE ImageHandle);
[[nodiscard]] EFI_STATUS Ip4SetAddress(IP4_LINK_INTERFACE *Interface, IP4_ADDR IpAddr,
                                       IP4_ADDR SubnetMask);
[[nodiscard]] EFI_STATUS Ip4FreeInterface(IP4_LINK_INTERFACE *Interface, IP4_CHILD *IpInstance);
// Queues one frame towards NextHop (host order; all ones: broadcast). A refused frame gets no
// callback; every accepted one gets exactly one.
[[nodiscard]] EFI_STATUS Ip4SendFrame(IP4_LINK_INTERFACE *Interface, IP4_CHILD *IpInstance,
                                      NBUF *Packet, IP4_ADDR NextHop, IP4_FRAME_CALLBACK CallBack,
                                      VOID *Context, IP4_NIC_SERVICE *IpSb);
[[nodiscard]] EFI_STATUS Ip4ReceiveFrame(IP4_LINK_INTERFACE *Interface, IP4_CHILD *IpInstance,
                                         IP4_FRAME_CALLBACK CallBack, VOID *Context);
VOID Ip4CancelReceive(IP4_LINK_INTERFACE *Interface);
VOID Ip4CancelFrames(IP4_LINK_INTERFACE *Interface, EFI_STATUS IoStatus,
                     IP4_FRAME_TO_CANCEL FrameToCancel, VOID *Context);
BOOLEAN Ip4CancelInstanceFrame(IP4_FRAME_TX_TOKEN *Frame, VOID *Context);
VOID Ip4CancelPacket(IP4_LINK_INTERFACE *Interface, NBUF *Packet, EFI_STATUS IoStatus);
[[nodiscard]] EFI_STATUS Ip4ServiceConfigMnp(IP4_NIC_SERVICE *IpSb, BOOLEAN Force);
IP4_LINK_INTERFACE *Ip4FindNet(IP4_NIC_SERVICE *IpSb, IP4_ADDR Dst);
IP4_LINK_INTERFACE *Ip4FindInterface(IP4_NIC_SERVICE *IpSb, IP4_ADDR Ip);
INTN Ip4GetNetCast(IP4_ADDR IpAddr, const IP4_LINK_INTERFACE *IpIf);
[[nodiscard]] EFI_STATUS Ip4GetMulticastMac(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, IP4_ADDR Multicast,
                                            EFI_MAC_ADDRESS *Mac);
