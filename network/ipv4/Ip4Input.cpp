// IPv4 input and delivery to children.
#include "network/ipv4/Ip4Input.h"

#include "network/ipv4/Ip4Icmp.h"
#include "network/ipv4/Ip4If.h"
#include "network/ipv4/Ip4Igmp.h"
#include "network/ipv4/Ip4Option.h"
#include "network/ipv4/Ip4Reassembly.h"
#include "support/base/memory/Memory.h"
#include "support/net/DeferredCall.h"
#include "support/net/NetChecksum.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Checks the frames the link hands up, works out how this host was addressed, joins fragments and
// queues datagrams for the children that accept them. Ip4AccpetFrame is the entry: it runs
// PreProcessPacket, passes the packet on by protocol, then asks for the next frame. Ip4Demultiplex
// queues a share or a raw copy per accepting child, and Ip4InstanceDeliverPacket pairs queued
// packets with waiting tokens. After PreProcessPacket the header is in host order behind Ip.Ip4,
// until WrapRxData turns it back; the clip info carries cast type, range and status. A delivered
// packet lives until its recycle event runs OnRecyclePacket.
constexpr UINT32 kMicrosecondsPerSecond = 1000000;

// How the datagram was addressed to this host; 0: not at all.
INTN GetHostCast(IP4_NIC_SERVICE *IpSb, IP4_ADDR Dst, IP4_ADDR Src) {
  // Promiscuous receive is the fallback, returned when no interface, broadcast or joined group
  // claims the address.
  INTN Type = IpSb->MnpConfigData.EnablePromiscuousReceive ? IP4_PROMISCUOUS : 0;
  INTN Found = 0;
  LIST_LINK *Head = &IpSb->Interfaces;
  for (LIST_LINK *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    auto *IpIf = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
    // An interface that sees the source as a broadcast address has no say, since no host sends
    // from one.
    if (!IpIf->Configured || IP4_IS_BROADCAST(Ip4GetNetCast(Src, IpIf))) {
      continue;
    }
    INTN Class = Ip4GetNetCast(Dst, IpIf);
    // With several interfaces the numerically largest cast wins, so the order of the cast
    // constants matters.
    if (Class > Found) {
      Found = Class;
    }
  }
  if (Found != 0) {
    return Found;
  }
  // The limited broadcast is taken as local only if the sender lies on a known net and is not a
  // broadcast address there.
  if (Dst == IP4_ALLONE_ADDRESS) {
    IP4_LINK_INTERFACE *IpIf = Ip4FindNet(IpSb, Src);
    if (IpIf != nullptr && !IP4_IS_BROADCAST(Ip4GetNetCast(Src, IpIf))) {
      return IP4_LOCAL_BROADCAST;
    }
  } else if (IP4_IS_MULTICAST(Dst) && Ip4FindGroup(IpSb, Dst) != nullptr) {
    return IP4_MULTICAST;
  }
  return Type;
}

// A source no host may send from (RFC 1122, 3.2.1.3): the limited broadcast, a multicast or a
// class E address.
BOOLEAN IsForbiddenSource(IP4_ADDR Src) {
  return Src == IP4_ALLONE_ADDRESS || NetIp4AddressClass(Src) >= IP4_ADDR_CLASSD;
}

// On success *Packet is a complete datagram, possibly in another buffer than the one passed in. On
// failure the caller still owns *Packet unless it is null, which means reassembly has taken the
// fragment.
[[nodiscard]] EFI_STATUS PreProcessPacket(IP4_NIC_SERVICE *IpSb, NBUF **Packet, IP4_HEAD *Head,
                                          UINT8 *Option, UINT32 OptionLen, UINT32 Flag) {
  UINT16 TotalLen = NTOHS(Head->TotalLen);
  // Link padding goes first: 46 bytes holding a 28-byte datagram lose 18 at the tail. A frame
  // shorter than its total length is left as it is and fails the size comparison below.
  if ((*Packet)->TotalSize > TotalLen) {
    NbufShrink(*Packet, (*Packet)->TotalSize - TotalLen, FALSE);
  }
  UINT32 HeadLen = Ip4HeaderLength(Head);
  if (Head->Ver != 4 || HeadLen < IP4_MIN_HEADLEN || TotalLen < HeadLen ||
      TotalLen != (*Packet)->TotalSize) {
    return EFI_INVALID_PARAMETER;
  }
  // The sum over an intact header, checksum field included, is 0xFFFF. It has to be taken before
  // the fields are swapped in place below.
  if (Head->Checksum != 0 && NetBlockOnesSum(Head, HeadLen) != 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  Head->TotalLen = TotalLen;
  Head->Id = NTOHS(Head->Id);
  Head->Fragment = NTOHS(Head->Fragment);
  Head->Src = NTOHL(Head->Src);
  Head->Dst = NTOHL(Head->Dst);
  (*Packet)->Ip.Ip4 = Head;

  IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(*Packet);
  Info->LinkFlag = Flag;
  Info->CastType = (INT32)GetHostCast(IpSb, Head->Dst, Head->Src);
  // The offset field counts units of 8 bytes: 185 with a total length of 1500 and a 20-byte header
  // gives Start 1480, Length 1480 and End 2960.
  Info->Start = (Head->Fragment & IP4_HEAD_OFFSET_MASK) << 3;
  Info->Length = (INT32)(TotalLen - HeadLen);
  Info->End = Info->Start + Info->Length;
  Info->Life = 0;
  Info->Status = EFI_SUCCESS;

  // The whole datagram, its header included, must fit an IPv4 total length.
  if (Info->CastType == 0 || (UINT32)Info->End + HeadLen > IP4_MAX_PACKET_SIZE ||
      IsForbiddenSource(Head->Src)) {
    return EFI_INVALID_PARAMETER;
  }
  if (OptionLen != 0 && !Ip4OptionIsValid(Option, OptionLen, TRUE)) {
    return EFI_INVALID_PARAMETER;
  }
  // The header leaves the counted data, but its bytes stay in the block, so Ip.Ip4 can still be
  // read.
  NbufShrink(*Packet, HeadLen, TRUE);

  if ((Head->Fragment & IP4_HEAD_MF_MASK) == 0 && Info->Start == 0) {
    return EFI_SUCCESS;
  }
  if ((Head->Fragment & IP4_HEAD_DF_MASK) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A fragment with more to follow must end where the next offset can begin: 1480 bytes pass, 1477
  // do not.
  if ((Head->Fragment & IP4_HEAD_MF_MASK) != 0 && Info->Length % 8 != 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Packet = Ip4Reassemble(IpSb->Assemble, *Packet);
  return *Packet == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Reads the cast type that Ip4Demultiplex sets for the interface being served, so the answer holds
// for that interface only. A unicast packet needs to pass nothing beyond the protocol test.
BOOLEAN InstanceFrameAcceptable(IP4_CHILD *IpInstance, const IP4_HEAD *Head, NBUF *Packet) {
  const EFI_IP4_CONFIG_DATA *Config = &IpInstance->ConfigData;
  if (Config->AcceptPromiscuous) {
    return TRUE;
  }
  UINT8 Proto = Head->Protocol;
  // An ICMP error is matched by the protocol of the datagram it quotes: a child of protocol 17
  // gets errors about protocol 17 if it accepts ICMP errors. Other ICMP messages keep their own
  // protocol and fail the test below.
  if (Proto == IP4_PROTO_ICMP && !Config->AcceptAnyProtocol &&
      Config->DefaultProtocol != IP4_PROTO_ICMP) {
    UINT8 Type = 0;
    (void)NbufCopyOut(Packet, 0, 1, &Type);
    if (Ip4IcmpClass(Type) == ICMP_ERROR_MESSAGE) {
      if (!Config->AcceptIcmpErrors) {
        return FALSE;
      }
      IP4_ICMP_ERROR_HEAD Icmp;
      if (NbufCopyOut(Packet, 0, sizeof(Icmp), (UINT8 *)&Icmp) < sizeof(Icmp)) {
        return FALSE;
      }
      Proto = Icmp.IpHead.Protocol;
    }
  }
  if (!Config->AcceptAnyProtocol && Proto != Config->DefaultProtocol) {
    return FALSE;
  }
  INTN CastType = IP4_GET_CLIP_INFO(Packet)->CastType;
  if (IP4_IS_BROADCAST(CastType)) {
    return Config->AcceptBroadcast;
  }
  if (CastType == IP4_MULTICAST) {
    // A child with an explicit station address of 0 takes multicasts without having joined the
    // group.
    if (!Config->UseDefaultAddress) {
      IP4_ADDR Own;
      CopyMem(&Own, &Config->StationAddress, sizeof(Own));
      if (Own == 0) {
        return TRUE;
      }
    }
    // Groups is compared in network order while Head is in host order, hence the conversion.
    IP4_ADDR Group = HTONL(Head->Dst);
    for (UINT32 Index = 0; Index < IpInstance->GroupCount; Index++) {
      if (IpInstance->Groups[Index] == Group) {
        return TRUE;
      }
    }
    return FALSE;
  }
  return TRUE;
}

// A raw child gets the whole datagram in a copy of its own, its header back in network order
// (a fragmented one's header made that of the whole), so no other child's view changes.
NBUF *RawClone(const IP4_HEAD *Head, NBUF *Packet) {
  UINT32 HeadLen = Ip4HeaderLength(Head);
  NBUF *Clone = NbufDeepCopy(Packet, nullptr, HeadLen);
  if (Clone == nullptr) {
    return nullptr;
  }
  auto *Wire = (IP4_HEAD *)NbufExtend(Clone, HeadLen, TRUE);
  CopyMem(Wire, Head, HeadLen);
  // Both fields are set while Wire is still in host order. The length already counts the header,
  // and the mask clears the offset and the more-fragments bit because the payload is whole.
  Wire->TotalLen = (UINT16)Clone->TotalSize;
  Wire->Fragment &= IP4_HEAD_DF_MASK;
  Ip4NtohHead(Wire);
  // The checksum comes last, over the final network-order bytes with its own field at zero.
  Wire->Checksum = 0;
  Wire->Checksum = (UINT16)~NetBlockOnesSum(Wire, HeadLen);
  Clone->Ip.Ip4 = nullptr;
  return Clone;
}

// Queues without completing a token. The caller keeps its own reference to Packet whatever the
// result, and an error may simply mean that the child does not want the datagram.
[[nodiscard]] EFI_STATUS InstanceEnquePacket(IP4_CHILD *IpInstance, IP4_HEAD *Head, NBUF *Packet) {
  NET_CHECK_SIGNATURE(IpInstance, IP4_PROTOCOL_SIGNATURE);
  if (IpInstance->State != Ip4ChildConfigured) {
    return EFI_NOT_STARTED;
  }
  // A receive timeout of all ones turns reception off for this child.
  if (IpInstance->ConfigData.ReceiveTimeout == (UINT32)-1 ||
      !InstanceFrameAcceptable(IpInstance, Head, Packet)) {
    return EFI_INVALID_PARAMETER;
  }
  NBUF *Clone = IpInstance->ConfigData.RawData ? RawClone(Head, Packet) : NbufShare(Packet);
  if (Clone == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(Clone);
  // Microseconds are rounded up to whole seconds: 1 gives 1, 1,500,000 gives 2, and 0 stays 0.
  Info->Life =
      (IpInstance->ConfigData.ReceiveTimeout + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond;
  InsertNodeAtTail(&IpInstance->Received, &Clone->List);
  return EFI_SUCCESS;
}

// Runs when the consumer signals RecycleSignal. The lock guards the Delivered list, which delivery
// changes too, and Wrap is freed last because the packet and the event are reached through it.
VOID EFIAPI OnRecyclePacket(EFI_EVENT, VOID *Context) {
  auto *Wrap = (IP4_RX_WRAP *)Context;
  // A datagram its consumer kept past its child was let go of by the child's cleaning.
  if (IP4_CHILD *IpInstance = Wrap->IpInstance) {
    AcquireTplLock(&IpInstance->RecycleLock);
    RemoveListNode(&Wrap->Link);
    ReleaseTplLock(&IpInstance->RecycleLock);
  }
  ASSERT(!NbufIsShared(Wrap->Packet));
  NbufRelease(Wrap->Packet);
  (void)gBS->CloseEvent(Wrap->RxData.RecycleSignal);
  FreePool(Wrap);
}

// Takes over Packet only on success. On null the packet is unchanged and still the caller's, so it
// can stay queued for a later try.
IP4_RX_WRAP *WrapRxData(IP4_CHILD *IpInstance, NBUF *Packet) {
  // EFI_IP4_RECEIVE_DATA already has room for one fragment, so a packet of 3 blocks needs 2 more
  // entries.
  auto *Wrap = (IP4_RX_WRAP *)AllocatePool(sizeof(IP4_RX_WRAP) + (Packet->BlockOpNum - 1) *
                                                                     sizeof(EFI_IP4_FRAGMENT_DATA));
  if (Wrap == nullptr) {
    return nullptr;
  }
  InitListHead(&Wrap->Link);
  Wrap->IpInstance = IpInstance;
  Wrap->Packet = Packet;
  EFI_IP4_RECEIVE_DATA *RxData = &Wrap->RxData;
  ZeroMem(RxData, sizeof(EFI_IP4_RECEIVE_DATA));
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecyclePacket, Wrap,
                                 &RxData->RecycleSignal))) {
    FreePool(Wrap);
    return nullptr;
  }
  // The swap is done in place, so the packet must not be shared. It also comes after the last step
  // that can fail, or a retry would swap the header twice. A 24-byte header gives 4 option bytes,
  // starting 20 bytes in.
  if (!IpInstance->ConfigData.RawData) {
    ASSERT(Packet->Ip.Ip4 != nullptr);
    RxData->HeaderLength = Ip4HeaderLength(Packet->Ip.Ip4);
    RxData->Header = (EFI_IP4_HEADER *)Ip4NtohHead(Packet->Ip.Ip4);
    RxData->OptionsLength = RxData->HeaderLength - IP4_MIN_HEADLEN;
    RxData->Options =
        RxData->OptionsLength != 0 ? (UINT8 *)RxData->Header + IP4_MIN_HEADLEN : nullptr;
  }
  // For a raw child this length includes the header, which RawClone made part of the data.
  RxData->DataLength = Packet->TotalSize;
  UINT32 Count = Packet->BlockOpNum;
  (void)NbufListFragments(Packet, (NBUF_FRAGMENT *)RxData->FragmentTable, &Count);
  RxData->FragmentCount = Count;
  return Wrap;
}

}  // namespace

// Swapping is its own inverse, so the same code turns host order into network order and back; a
// second call undoes the first.
IP4_HEAD *Ip4NtohHead(IP4_HEAD *Head) {
  Head->TotalLen = NTOHS(Head->TotalLen);
  Head->Id = NTOHS(Head->Id);
  Head->Fragment = NTOHS(Head->Fragment);
  Head->Src = NTOHL(Head->Src);
  Head->Dst = NTOHL(Head->Dst);
  return Head;
}

// Owns Packet on entry and must release it or pass it on. Each path that keeps receiving calls
// Ip4ReceiveFrame again, since a receive request serves one frame.
VOID Ip4AccpetFrame(IP4_CHILD *, NBUF *Packet, EFI_STATUS IoStatus, UINT32 Flag, VOID *Context) {
  auto *IpSb = (IP4_NIC_SERVICE *)Context;
  // During teardown the packet is released and no new receive is started, which ends the chain.
  if (IpSb->State == Ip4ServiceDestroying) {
    if (Packet != nullptr) {
      NbufRelease(Packet);
    }
    return;
  }
  if (EFI_ERROR(IoStatus)) {
    // Only a cancel stops the receive: after any other error the next frame is still wanted.
    if (IoStatus != EFI_ABORTED && IpSb->DefaultInterface != nullptr) {
      (void)Ip4ReceiveFrame(IpSb->DefaultInterface, nullptr, Ip4AccpetFrame, IpSb);
    }
    if (Packet != nullptr) {
      NbufRelease(Packet);
    }
    return;
  }

  if (Packet->TotalSize >= IP4_MIN_HEADLEN) {
    auto *Head = (IP4_HEAD *)NbufBytePointer(Packet, 0, nullptr);
    UINT32 HeadLen = Ip4HeaderLength(Head);
    // The header must lie in the first block, where the link put the frame's first bytes.
    if (HeadLen >= IP4_MIN_HEADLEN && HeadLen <= Packet->BlockOp[0].Size) {
      UINT32 OptionLen = HeadLen - IP4_MIN_HEADLEN;
      UINT8 *Option = OptionLen != 0 ? (UINT8 *)(Head + 1) : nullptr;
      if (!EFI_ERROR(PreProcessPacket(IpSb, &Packet, Head, Option, OptionLen, Flag))) {
        // A reassembled datagram carries the header and options of its first fragment.
        Head = Packet->Ip.Ip4;
        OptionLen = Ip4HeaderLength(Head) - IP4_MIN_HEADLEN;
        Option = OptionLen != 0 ? (UINT8 *)(Head + 1) : nullptr;
        IP4_GET_CLIP_INFO(Packet)->Status = EFI_SUCCESS;
        switch (Head->Protocol) {
          case IP4_PROTO_ICMP:
            (void)Ip4IcmpHandle(IpSb, Head, Packet);
            break;
          case IP4_PROTO_IGMP:
            (void)Ip4IgmpHandle(IpSb, Head, Packet);
            break;
          default:
            (void)Ip4Demultiplex(IpSb, Head, Packet, Option, OptionLen);
            break;
        }
        // The handler has taken the packet; clearing the pointer keeps the release at the end from
        // freeing it again.
        Packet = nullptr;
        (void)DpcDispatchCalls();
      }
    }
  }
  // The state is tested again because the handlers and deferred calls above may have begun the
  // teardown.
  if (IpSb->DefaultInterface != nullptr && IpSb->State != Ip4ServiceDestroying) {
    (void)Ip4ReceiveFrame(IpSb->DefaultInterface, nullptr, Ip4AccpetFrame, IpSb);
  }
  if (Packet != nullptr) {
    NbufRelease(Packet);
  }
}

// Works in two passes: queue for the children of every configured interface, then deliver. Returns
// EFI_NOT_FOUND if no child took the datagram; the packet is released either way.
[[nodiscard]] EFI_STATUS Ip4Demultiplex(IP4_NIC_SERVICE *IpSb, IP4_HEAD *Head, NBUF *Packet,
                                        UINT8 *, UINT32) {
  IP4_CLIP_INFO *Info = IP4_GET_CLIP_INFO(Packet);
  INT32 SavedType = Info->CastType;
  INTN Enqueued = 0;
  LIST_LINK *List = &IpSb->Interfaces;
  for (LIST_LINK *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    auto *IpIf = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
    if (!IpIf->Configured) {
      continue;
    }
    INTN Cast;
    // A multicast or local broadcast keeps its cast on every interface. Otherwise the cast is
    // worked out anew for each one, and an interface without an address treats the datagram as its
    // own.
    if (SavedType == IP4_MULTICAST || SavedType == IP4_LOCAL_BROADCAST) {
      Cast = SavedType;
    } else if (IpIf->Ip == 0) {
      Cast = IP4_LOCAL_HOST;
    } else {
      Cast = Ip4GetNetCast(Head->Dst, IpIf);
      if (Cast == 0) {
        if (!IpIf->PromiscRecv) {
          continue;
        }
        Cast = IP4_PROMISCUOUS;
      }
    }
    // InstanceFrameAcceptable reads the cast from the packet, so it is replaced for this interface
    // and restored after its children.
    Info->CastType = (INT32)Cast;
    LIST_LINK *Children = &IpIf->IpInstances;
    for (LIST_LINK *Child = Children->ForwardLink; Child != Children; Child = Child->ForwardLink) {
      auto *IpInstance = CR(Child, IP4_CHILD, AddrLink, IP4_PROTOCOL_SIGNATURE);
      if (!EFI_ERROR(InstanceEnquePacket(IpInstance, Head, Packet))) {
        Enqueued++;
      }
    }
    Info->CastType = SavedType;
  }
  // Dropping this reference before delivery lets a sole receiver find its packet unshared and skip
  // the copy. Head may be gone from here on.
  NbufRelease(Packet);
  if (Enqueued == 0) {
    return EFI_NOT_FOUND;
  }
  for (LIST_LINK *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    auto *IpIf = CR(Entry, IP4_LINK_INTERFACE, Link, IP4_INTERFACE_SIGNATURE);
    if (!IpIf->Configured) {
      continue;
    }
    LIST_LINK *Children = &IpIf->IpInstances;
    for (LIST_LINK *Child = Children->ForwardLink; Child != Children; Child = Child->ForwardLink) {
      (void)Ip4InstanceDeliverPacket(CR(Child, IP4_CHILD, AddrLink, IP4_PROTOCOL_SIGNATURE));
    }
  }
  return EFI_SUCCESS;
}

// Stops when packets or tokens run out. On a failed allocation the packet stays queued and its
// token stays waiting.
[[nodiscard]] EFI_STATUS Ip4InstanceDeliverPacket(IP4_CHILD *IpInstance) {
  BOOLEAN Raw = IpInstance->ConfigData.RawData;
  while (!IsListEmpty(&IpInstance->Received) && !NetMapHasNoItems(&IpInstance->RxTokens)) {
    NBUF *Packet = CR(IpInstance->Received.ForwardLink, NBUF, List, NBUF_SIGNATURE);
    IP4_RX_WRAP *Wrap;
    // An unshared packet can be wrapped as it is. With two sharing children the first gets a deep
    // copy, and the second may then take the original.
    if (!NbufIsShared(Packet)) {
      Wrap = WrapRxData(IpInstance, Packet);
      if (Wrap == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      RemoveListNode(&Packet->List);
    } else {
      NBUF *Dup = NbufDeepCopy(Packet, nullptr, Raw ? 0 : IP4_MAX_HEADLEN);
      if (Dup == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (!Raw) {
        // The header goes into the copy's head room, in front of (not into) its data.
        UINT32 HeadLen = Ip4HeaderLength(Packet->Ip.Ip4);
        UINT8 *Room = NbufExtend(Dup, HeadLen, TRUE);
        CopyMem(Room, Packet->Ip.Ip4, HeadLen);
        Dup->Ip.Ip4 = (IP4_HEAD *)Room;
        NbufShrink(Dup, HeadLen, TRUE);
      }
      Wrap = WrapRxData(IpInstance, Dup);
      if (Wrap == nullptr) {
        NbufRelease(Dup);
        return EFI_OUT_OF_RESOURCES;
      }
      RemoveListNode(&Packet->List);
      NbufRelease(Packet);
      Packet = Dup;
    }
    // The wrap is linked before the token is signalled, because the consumer may recycle at once
    // and OnRecyclePacket unlinks it.
    AcquireTplLock(&IpInstance->RecycleLock);
    InsertNodeAtHead(&IpInstance->Delivered, &Wrap->Link);
    ReleaseTplLock(&IpInstance->RecycleLock);

    auto *Token = (EFI_IP4_COMPLETION_TOKEN *)NetMapRemoveFirst(&IpInstance->RxTokens, nullptr);
    Token->Status = IP4_GET_CLIP_INFO(Packet)->Status;
    Token->Packet.RxData = &Wrap->RxData;
    (void)gBS->SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}
