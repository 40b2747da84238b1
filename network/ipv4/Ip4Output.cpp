// IPv4 output and fragmentation.
#include "network/ipv4/Ip4Output.h"

#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Option.h"
#include "network/ipv4/Ip4Route.h"
#include "support/base/memory/Memory.h"
#include "support/net/NetChecksum.h"

// Sends one datagram as one or more frames. Ip4Output picks the interface and next hop, numbers
// the datagram, slices off fragments when it exceeds the link's size, and has Ip4PrependHead write
// a wire header in front of each piece before Ip4SendFrame takes it. This counter is shared by all
// senders and wraps from 65535 to 0; raw datagrams do not draw from it.
UINT16 mIp4Id;

namespace {

// Prefers an addressed interface on the destination's net, then the owner of the source address,
// then the first configured one with an address. Interfaces without an address are the last
// resort, and null means none is configured.
IP4_LINK_INTERFACE *ChooseInterface(IP4_NIC_SERVICE *IpSb, const IP4_HEAD *Head) {
  IP4_LINK_INTERFACE *IpIf = Ip4FindNet(IpSb, Head->Dst);
  if (IpIf != nullptr && IpIf->Ip != 0) {
    return IpIf;
  }
  if (Head->Src != 0) {
    if (IP4_LINK_INTERFACE *Own = Ip4FindInterface(IpSb, Head->Src)) {
      return Own;
    }
  }
  IP4_LINK_INTERFACE *Last = nullptr;
  LIST_LINK *List = &IpSb->Interfaces;
  for (LIST_LINK *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    auto *Candidate = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
    if (!Candidate->Configured) {
      continue;
    }
    if (Candidate->Ip != 0) {
      return Candidate;
    }
    Last = Candidate;
  }
  return IpIf != nullptr ? IpIf : Last;
}

// The order of the tests matters: broadcast and multicast need no router, so they come before the
// given gateway, and a route is looked up last. A child's own table goes before the default one.
[[nodiscard]] EFI_STATUS ChooseNextHop(IP4_NIC_SERVICE *IpSb, IP4_CHILD *IpInstance,
                                       IP4_LINK_INTERFACE *IpIf, const IP4_HEAD *Head,
                                       IP4_ADDR GateWay, IP4_ADDR *NextHop) {
  IP4_ADDR Dest = Head->Dst;
  if (Dest == IP4_ALLONE_ADDRESS || Dest == IpIf->SubnetBroadcast || Dest == IpIf->NetBroadcast) {
    *NextHop = IP4_ALLONE_ADDRESS;
    return EFI_SUCCESS;
  }
  if (IP4_IS_MULTICAST(Dest)) {
    *NextHop = Dest;
    return EFI_SUCCESS;
  }
  if (GateWay != 0) {
    *NextHop = GateWay;
    return EFI_SUCCESS;
  }
  IP4_ROUTE_CACHE_RECORD *CacheEntry = nullptr;
  if (IpInstance == nullptr) {
    CacheEntry = Ip4Route(IpSb->DefaultRouteTable, Dest, Head->Src, IpIf->SubnetMask, TRUE);
  } else {
    CacheEntry = Ip4Route(IpInstance->RouteTable, Dest, Head->Src, IpIf->SubnetMask, FALSE);
    if (CacheEntry == nullptr) {
      CacheEntry = Ip4Route(IpSb->DefaultRouteTable, Dest, Head->Src, IpIf->SubnetMask, TRUE);
    }
  }
  if (CacheEntry == nullptr) {
    return EFI_NOT_FOUND;
  }
  *NextHop = CacheEntry->NextHop;
  Ip4FreeRouteCacheEntry(CacheEntry);
  return EFI_SUCCESS;
}

}  // namespace

VOID Ip4SysPacketSent(IP4_CHILD *, NBUF *Packet, EFI_STATUS, UINT32, VOID *) {
  NbufRelease(Packet);
}

// Head stays in host order and unchanged, so one Head serves all fragments. Fails if the packet
// lacks head room.
[[nodiscard]] EFI_STATUS Ip4PrependHead(NBUF *Packet, const IP4_HEAD *Head, UINT8 *Option,
                                        UINT32 OptLen) {
  BOOLEAN FirstFragment = (Head->Fragment & IP4_HEAD_OFFSET_MASK) == 0;
  UINT32 Len = 0;
  if (OptLen != 0) {
    // This first call only measures. Later fragments carry just the options with the copy bit: a
    // 7-byte record route makes the first header 28 bytes and leaves the others at 20.
    EFI_STATUS Status = Ip4CopyOption(Option, OptLen, FirstFragment, nullptr, &Len);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  ASSERT(Len % 4 == 0);
  UINT32 HeadLen = IP4_MIN_HEADLEN + Len;
  ASSERT(HeadLen <= IP4_MAX_HEADLEN);
  auto *PacketHead = (IP4_HEAD *)NbufExtend(Packet, HeadLen, TRUE);
  if (PacketHead == nullptr) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Len != 0) {
    EFI_STATUS Status =
        Ip4CopyOption(Option, OptLen, FirstFragment, (UINT8 *)(PacketHead + 1), &Len);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  PacketHead->Ver = 4;
  PacketHead->HeadLen = (UINT8)(HeadLen >> 2);
  PacketHead->Tos = Head->Tos;
  // TotalSize already counts the header, because NbufExtend has run.
  PacketHead->TotalLen = HTONS((UINT16)Packet->TotalSize);
  PacketHead->Id = HTONS(Head->Id);
  PacketHead->Fragment = HTONS(Head->Fragment);
  PacketHead->Ttl = Head->Ttl;
  PacketHead->Protocol = Head->Protocol;
  PacketHead->Src = HTONL(Head->Src);
  PacketHead->Dst = HTONL(Head->Dst);
  PacketHead->Checksum = 0;
  PacketHead->Checksum = (UINT16)~NetBlockOnesSum(PacketHead, HeadLen);
  Packet->Ip.Ip4 = PacketHead;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Ip4Output(IP4_NIC_SERVICE *IpSb, IP4_CHILD *IpInstance, NBUF *Packet,
                                   IP4_HEAD *Head, UINT8 *Option, UINT32 OptLen, IP4_ADDR GateWay,
                                   IP4_FRAME_CALLBACK Callback, VOID *Context) {
  IP4_LINK_INTERFACE *IpIf =
      IpInstance != nullptr ? IpInstance->Interface : ChooseInterface(IpSb, Head);
  if (IpIf == nullptr) {
    return EFI_NO_MAPPING;
  }
  // Only the driver's own datagrams get a source filled in; a child's is sent as given.
  if (IpInstance == nullptr && Head->Src == 0) {
    Head->Src = IpIf->Ip;
  }

  BOOLEAN Raw = IpInstance != nullptr && IpInstance->ConfigData.RawData;
  UINT32 HeadLen = IP4_MIN_HEADLEN + ((OptLen + 3) & ~3U);
  if (!Raw) {
    Head->HeadLen = (UINT8)(HeadLen >> 2);
    Head->Ver = 4;
    // Set once before the split, so all fragments carry the same identification.
    Head->Id = mIp4Id++;
  }

  IP4_ADDR NextHop = 0;
  EFI_STATUS Status = ChooseNextHop(IpSb, IpInstance, IpIf, Head, GateWay, &NextHop);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Mtu = IpSb->MaxPacketSize + IP4_MIN_HEADLEN;
  if (Packet->TotalSize + HeadLen > Mtu) {
    if (Raw) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // Offsets count units of 8 bytes, hence the rounding down. With Mtu 1500, a 20-byte header and
    // 4000 bytes of payload, FragmentSize is 1480 and Num is 3: the loop sends 1040 bytes from
    // 2960, then 1480 from 1480, and the first 1480 remain.
    UINT32 FragmentSize = (Mtu - HeadLen) & ~7U;
    UINT32 Num = (Packet->TotalSize + FragmentSize - 1) / FragmentSize;
    UINT32 Last = Packet->TotalSize;
    // From the last fragment to the second; the first keeps the packet's own storage.
    for (UINT32 Index = 0; Index + 1 < Num; Index++) {
      UINT32 Offset = (Num - 1 - Index) * FragmentSize;
      UINT32 Length = Last - Offset;
      Last = Offset;
      NBUF *Fragment = NbufSlice(Packet, Offset, Length, IP4_MAX_HEADLEN);
      if (Fragment == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      CopyMem(Fragment->ProtoData, Packet->ProtoData, sizeof(Fragment->ProtoData));
      Head->Fragment = (UINT16)(Offset >> 3);
      // Index 0 is the tail of the datagram, the one fragment without the more-fragments bit.
      if (Index != 0) {
        Head->Fragment |= IP4_HEAD_MF_MASK;
      }
      Status = Ip4PrependHead(Fragment, Head, Option, OptLen);
      if (!EFI_ERROR(Status)) {
        Status = Ip4SendFrame(IpIf, IpInstance, Fragment, NextHop, Ip4SysPacketSent, Packet, IpSb);
      }
      if (EFI_ERROR(Status)) {
        NbufRelease(Fragment);
        break;
      }
    }
    if (EFI_ERROR(Status)) {
      // Fragments already handed over were sent with Packet as their context, and the same Packet
      // is named here to cancel them.
      Ip4CancelPacket(IpIf, Packet, Status);
      return Status;
    }
    // The tail is cut only after it has been sliced, leaving the first fragment in the packet's
    // own storage.
    NbufShrink(Packet, Packet->TotalSize - FragmentSize, FALSE);
    Head->Fragment = IP4_HEAD_MF_MASK;
  }

  // A datagram that was not split goes out with Head->Fragment as the caller set it. Callback and
  // Context belong to this frame alone.
  Status = Ip4PrependHead(Packet, Head, Option, OptLen);
  if (!EFI_ERROR(Status)) {
    Status = Ip4SendFrame(IpIf, IpInstance, Packet, NextHop, Callback, Context, IpSb);
  }
  if (EFI_ERROR(Status)) {
    Ip4CancelPacket(IpIf, Packet, Status);
    return Status;
  }
  return EFI_SUCCESS;
}
