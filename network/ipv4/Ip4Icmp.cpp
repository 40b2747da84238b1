// ICMP (RFC 792) as a host answers it.
#include "network/ipv4/Ip4Icmp.h"

#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Input.h"
#include "network/ipv4/Ip4Output.h"
#include "network/ipv4/Ip4Route.h"
#include "support/net/NetChecksum.h"

namespace {

// Sorts incoming ICMP messages by type and acts on them. Ip4IcmpHandle checks length and checksum,
// then uses this table to choose a path: redirects update cached routes, echo requests to this
// host are answered, and other errors and queries go to the children through Ip4Demultiplex. The
// handler takes over the packet, so each path either releases it through Drop or passes it on.
constexpr UINT8 mIcmpClass[ICMP_TYPE_MAX + 1] = {
    ICMP_QUERY_MESSAGE,    // 0 echo reply
    ICMP_INVALID_MESSAGE,  // 1
    ICMP_INVALID_MESSAGE,  // 2
    ICMP_ERROR_MESSAGE,    // 3 destination unreachable
    ICMP_ERROR_MESSAGE,    // 4 source quench
    ICMP_ERROR_MESSAGE,    // 5 redirect
    ICMP_INVALID_MESSAGE,  // 6
    ICMP_INVALID_MESSAGE,  // 7
    ICMP_QUERY_MESSAGE,    // 8 echo request
    ICMP_INVALID_MESSAGE,  // 9
    ICMP_INVALID_MESSAGE,  // 10
    ICMP_ERROR_MESSAGE,    // 11 time exceeded
    ICMP_ERROR_MESSAGE,    // 12 parameter problem
    ICMP_QUERY_MESSAGE,    // 13 timestamp
    ICMP_INVALID_MESSAGE,  // 14 timestamp reply
    ICMP_QUERY_MESSAGE,    // 15 information request
    ICMP_QUERY_MESSAGE,    // 16 information reply
};
constexpr UINT8 kEchoReplyTtl = 64;
constexpr UINT32 kQueryHeadSize = 8;

// Lets a caller release the packet and return its result in one statement.
[[nodiscard]] EFI_STATUS Drop(NBUF *Packet, EFI_STATUS Status) {
  NbufRelease(Packet);
  return Status;
}

VOID ProcessRedirect(IP4_NIC_SERVICE *IpSb, const IP4_HEAD *Head, const IP4_ICMP_ERROR_HEAD &Icmp) {
  // The embedded header is that of a packet this host sent, so its source address selects the
  // interface.
  IP4_LINK_INTERFACE *IpIf = Ip4FindInterface(IpSb, NTOHL(Icmp.IpHead.Src));
  IP4_ADDR Gateway = NTOHL(Icmp.Fourth);
  if (IpIf == nullptr || !IP4_NET_EQUAL(Gateway, IpIf->Ip, IpIf->SubnetMask)) {
    return;
  }
  LIST_LINK *Children = &IpIf->IpInstances;
  for (LIST_LINK *Entry = Children->ForwardLink; Entry != Children; Entry = Entry->ForwardLink) {
    // Children hang on an interface by AddrLink, not by the Link used in the service's own list.
    auto *IpInstance = CR(Entry, IP4_CHILD, AddrLink, IP4_PROTOCOL_SIGNATURE);
    if (IpInstance->RouteTable == nullptr) {
      continue;
    }
    IP4_ROUTE_CACHE_RECORD *CacheEntry =
        Ip4FindRouteCache(IpInstance->RouteTable, NTOHL(Icmp.IpHead.Dst), NTOHL(Icmp.IpHead.Src));
    if (CacheEntry == nullptr) {
      continue;
    }
    // Only the router that carries the traffic now may move it.
    if (CacheEntry->NextHop == Head->Src) {
      CacheEntry->NextHop = Gateway;
    }
    // The entry is handed back whether or not it was changed, as Ip4FindRouteCache lent it for
    // this use.
    Ip4FreeRouteCacheEntry(CacheEntry);
  }
}

[[nodiscard]] EFI_STATUS ReplyEcho(IP4_NIC_SERVICE *IpSb, const IP4_HEAD *Head, NBUF *Packet) {
  // The reply is built in a copy, so the request stays with the caller. The room reserved in front
  // leaves space for the largest IP header.
  NBUF *Data = NbufDeepCopy(Packet, nullptr, IP4_MAX_HEADLEN);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Icmp = (IP4_ICMP_HEAD *)NbufBytePointer(Data, 0, nullptr);
  Icmp->Type = ICMP_ECHO_REPLY;
  // The field must be 0 while the sum is taken, or the old checksum would be counted in the new
  // one.
  Icmp->Checksum = 0;
  Icmp->Checksum = (UINT16)~NetBlockOnesSum(Icmp, Data->TotalSize);

  IP4_HEAD Reply = {};
  Reply.Tos = 0;
  Reply.Fragment = 0;
  Reply.Ttl = kEchoReplyTtl;
  Reply.Protocol = IP4_PROTO_ICMP;
  Reply.Src = 0;
  Reply.Dst = Head->Src;
  EFI_STATUS Status =
      Ip4Output(IpSb, nullptr, Data, &Reply, nullptr, 0, 0, Ip4SysPacketSent, nullptr);
  // Once Ip4Output accepts the copy, it is no longer ours. Only after a failure must it be
  // released here.
  if (EFI_ERROR(Status)) {
    NbufRelease(Data);
  }
  return Status;
}

}  // namespace

// The bound is checked before the table is read, so a type beyond it counts as invalid.
UINT8 Ip4IcmpClass(UINT8 Type) {
  return Type <= ICMP_TYPE_MAX ? mIcmpClass[Type] : ICMP_INVALID_MESSAGE;
}

[[nodiscard]] EFI_STATUS Ip4IcmpHandle(IP4_NIC_SERVICE *IpSb, IP4_HEAD *Head, NBUF *Packet) {
  IP4_ICMP_HEAD Icmp;
  if (Packet->TotalSize < sizeof(Icmp)) {
    return Drop(Packet, EFI_INVALID_PARAMETER);
  }
  (void)NbufCopyOut(Packet, 0, sizeof(Icmp), (UINT8 *)&Icmp);
  // A sum that includes the checksum field itself comes to 0xFFFF for an undamaged message.
  if (Icmp.Type > ICMP_TYPE_MAX || (Icmp.Checksum != 0 && NbufOnesSum(Packet) != 0xFFFF)) {
    return Drop(Packet, EFI_INVALID_PARAMETER);
  }
  switch (Ip4IcmpClass(Icmp.Type)) {
    case ICMP_ERROR_MESSAGE: {
      IP4_ICMP_ERROR_HEAD Error;
      // An error message must be long enough to hold the embedded IP header as well as the ICMP
      // fields.
      if (Packet->TotalSize < sizeof(Error)) {
        return Drop(Packet, EFI_INVALID_PARAMETER);
      }
      if (Icmp.Type == ICMP_REDIRECT) {
        (void)NbufCopyOut(Packet, 0, sizeof(Error), (UINT8 *)&Error);
        ProcessRedirect(IpSb, Head, Error);
        return Drop(Packet, EFI_SUCCESS);
      }
      // The status travels with the packet, so that the receiving side can tell an ICMP error from
      // ordinary data.
      IP4_GET_CLIP_INFO(Packet)->Status = EFI_ICMP_ERROR;
      return Ip4Demultiplex(IpSb, Head, Packet, nullptr, 0);
    }
    case ICMP_QUERY_MESSAGE: {
      if (Packet->TotalSize < kQueryHeadSize) {
        return Drop(Packet, EFI_INVALID_PARAMETER);
      }
      // Echo replies and the other queries are not answered here but offered to the children.
      if (Icmp.Type != ICMP_ECHO_REQUEST) {
        return Ip4Demultiplex(IpSb, Head, Packet, nullptr, 0);
      }
      // Only pings to this host are answered: one sent to a broadcast or multicast address
      // would make every host answer at once (an amplifier), and one that reached us only
      // because the link runs promiscuously was never ours.
      EFI_STATUS Status = EFI_INVALID_PARAMETER;
      // A source of 0 leaves no address to reply to.
      if (IP4_GET_CLIP_INFO(Packet)->CastType == IP4_LOCAL_HOST && Head->Src != 0) {
        Status = ReplyEcho(IpSb, Head, Packet);
      }
      // The request is released even after a successful reply, because what was sent is a copy.
      return Drop(Packet, Status);
    }
    default:
      return Drop(Packet, EFI_INVALID_PARAMETER);
  }
}
